/*
 * Starts from what the name and tags resolve to, lays the heard tempo over it, then settles key
 * and octave. Each step works on the metadata the one before left, so their order matters.
 */
#include "indexer/audio_metadata.hpp"

#include "detect/named_octave.hpp"
#include "detect/tempo_key_decision.hpp"
#include "meta/resolve_metadata.hpp"

namespace vesk::indexer {

meta::ResolvedMetadata audio_metadata(const meta::NameMetadata& name, const meta::FileTags& tags,
                                      const analysis::AnalysisResult& r) {
    meta::ResolvedMetadata m = meta::resolve_name_and_tags(name, tags, r.duration_s);
    if (r.tempo) {
        m.bpm = r.tempo->bpm;
        m.rhythm = r.tempo->rhythm;
        m.bpm_source = meta::kSourceAudio;
    }
    if (r.features)
        detect::decide_tempo_and_key(m, *r.features, r.duration_s);
    detect::take_named_octave(m, name.bpm);
    // A 12 s file without a key stays without one. From 30 s on, a pitched loop takes the
    // streaming key if there is one; otherwise the summed key is stored as an estimate.
    if (r.duration_s >= kSongSeconds && m.key_mode == keys::kNoKey) {
        if (r.streaming_key.mode != keys::kNoKey && detect::is_pitched_loop(m)) {
            m.key_mode = r.streaming_key.mode;
            m.key_pc = r.streaming_key.pc;
            m.key_source = meta::kSourceAudio;
        } else if (r.summed_key.mode != keys::kNoKey) {
            m.key_mode = r.summed_key.mode;
            m.key_pc = r.summed_key.pc;
            m.key_source = meta::kSourceEstimate;
        }
    }
    return m;
}

}  // namespace vesk::indexer
