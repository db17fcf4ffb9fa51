/*
 * Writes a pitch profile as one JSON object, with the twelve chroma values as an array in stored
 * order.
 */
#include "records/pitch_profile.hpp"

namespace vesk::records {

void write_json(json::Writer& w, const PitchProfile& p) {
    w.begin_object();
    w.key("chroma");
    w.begin_array();
    for (float c : p.chroma)
        w.f32(c);
    w.end_array();
    w.field_f32("tonality", p.tonality);
    w.field_f32("hz", p.hz);
    w.field_f32("clarity", p.clarity);
    w.end_object();
}

}  // namespace vesk::records
