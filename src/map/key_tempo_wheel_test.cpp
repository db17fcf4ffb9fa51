/*
 * Checks the key wheel from the inside out: first the key numbering, then the unscattered
 * positions for several aspects, then whole layouts with scatter, clamping and the kind filter.
 * The first two tests run tables of cases through one function each. The last one rebuilds the
 * scatter from the hash and adds it to the base position, so it depends on the hash bits being
 * split exactly as in the layout code.
 */
#include "map/key_tempo_wheel.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "map/splitmix.hpp"

namespace vesk::map {
namespace {

using records::Aspect;

// The default kind of 1 matters to the filter test, where a single row overrides it with 0.
sounds::TempoKeyRow song(std::int64_t id, std::optional<double> bpm, std::uint8_t mode,
                         std::uint8_t pc, std::optional<std::uint8_t> sub = std::nullopt,
                         std::uint8_t kind = 1) {
    sounds::TempoKeyRow r;
    r.id = id;
    r.kind = kind;
    r.bpm = bpm;
    r.key_mode = mode;
    r.key_pc = pc;
    r.subdivision = sub;
    return r;
}

TEST(KeyTempoWheel, CamelotNumbers) {
    struct Case {
        std::uint8_t mode, pc;
        int number;
    };
    // Three majors are paired with their relative minors to show that both get one number. F major
    // (35 % 12 = 11, number 7) and B major (77 % 12 = 5, number 1) cover the branch that subtracts
    // 4.
    const Case cases[] = {{0, 0, 8}, {1, 9, 8},  {0, 7, 9}, {1, 4, 9},
                          {0, 5, 7}, {0, 11, 1}, {1, 8, 1}};
    for (const auto& c : cases) {
        const auto p = camelot_position(c.mode, c.pc);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->number, c.number) << int(c.mode) << " " << int(c.pc);
        EXPECT_EQ(p->major, c.mode == 0);
    }
    EXPECT_FALSE(camelot_position(2, 0));
    EXPECT_FALSE(camelot_position(255, 0));
}

TEST(KeyTempoWheel, BasePositionsByAspect) {
    struct Case {
        const char* what;
        sounds::TempoKeyRow row;
        Aspect aspect;
        float x, y;
    };
    // C major has number 8, an angle of 210 degrees: x = 0.5 + 0.866 * 0.44 = 0.881 and y = 0.5 -
    // 0.5 * 0.44 = 0.28. The last case reaches the default branch through kTimbre and mixes both
    // tags: 0.5 + 0.147 = 0.647.
    const Case cases[] = {
        {"C major on the outer ring", song(1, 120, 0, 0), Aspect::kKey, 0.881051f, 0.28f},
        {"A minor on the inner ring", song(1, 120, 1, 9), Aspect::kKey, 0.811769f, 0.32f},
        {"root note at the centre", song(1, 120, 2, 0), Aspect::kKey, 0.5f, 0.5f},
        {"no key at the centre", song(1, 120, 255, 0), Aspect::kKey, 0.5f, 0.5f},
        {"120 BPM", song(1, 120, 0, 11), Aspect::kTempo, 0.25f, 0.448f},
        {"no tempo, E major is 12B", song(1, std::nullopt, 0, 4), Aspect::kTempo, 0.8f, 0.0f},
        {"30 BPM", song(1, 30, 255, 0), Aspect::kTempo, 0.2f, 0.08f},
        {"300 BPM", song(1, 300, 255, 0), Aspect::kTempo, 0.2f, 1.0f},
        {"straight", song(1, 120, 255, 0, 2), Aspect::kSubdivision, 1.0f / 3.0f, 0.448f},
        {"sixteenth", song(1, 120, 255, 0, 4), Aspect::kSubdivision, 1.0f, 0.448f},
        {"mixed", song(1, 120, 0, 0, 3), Aspect::kTimbre,
         0.75f * (2.0f / 3.0f) + 0.22f * (8.0f / 12.0f), 0.448f},
    };
    for (const auto& c : cases) {
        const Point2 p = wheel_base_position(c.row, c.aspect);
        EXPECT_NEAR(p.x, c.x, 1e-5) << c.what;
        EXPECT_NEAR(p.y, c.y, 1e-5) << c.what;
    }
}

TEST(KeyTempoWheel, ScatterClampKindFilterAndFields) {
    // Row 10 has neither tempo nor key, so its base y is 0 and a negative offset has to be
    // clamped.
    const std::vector<sounds::TempoKeyRow> rows{song(10, std::nullopt, 255, 0),
                                                song(11, 120, 0, 0, 4, 0), song(12, 90, 1, 9, 3)};
    const auto all = layout_key_tempo_wheel(rows, std::nullopt, Aspect::kTempo, 77, 5);
    ASSERT_EQ(all.ids, (std::vector<std::int64_t>{10, 11, 12}));
    EXPECT_EQ(all.stamp, 77u);
    EXPECT_EQ(all.generation, 5u);
    EXPECT_TRUE(all.labels.empty());
    EXPECT_TRUE(all.landmark_ids.empty());
    EXPECT_EQ(all.attributes[1], (PointAttributes{8, 0, 0}));
    EXPECT_GE(all.positions[0].y, 0.0f);  // no tempo: at the bottom, after clamping
    EXPECT_LE(all.positions[0].y, 0.025f);
    for (const auto& p : all.positions) {
        EXPECT_GE(p.x, 0.0f);
        EXPECT_LE(p.x, 1.0f);
    }
    // The same scatter offset for a sample whatever the aspect.
    const auto by_key = layout_key_tempo_wheel(rows, std::nullopt, Aspect::kKey, 0, 0);
    // The offset of row 12 is computed with the same float operations in the same order as the
    // layout, which is why exact equality can be expected below.
    const auto u = static_cast<std::uint32_t>(splitmix64(12));
    const float ox = (static_cast<float>(u >> 16) / 65535.0f - 0.5f) * 0.05f;
    const float oy = (static_cast<float>(u % 65536) / 65535.0f - 0.5f) * 0.05f;
    for (const auto& [layout, aspect] :
         {std::pair{&all, Aspect::kTempo}, std::pair{&by_key, Aspect::kKey}}) {
        const Point2 base = wheel_base_position(rows[2], aspect);
        EXPECT_EQ(layout->positions[2].x, std::clamp(base.x + ox, 0.0f, 1.0f));
        EXPECT_EQ(layout->positions[2].y, std::clamp(base.y + oy, 0.0f, 1.0f));
    }
    // Only row 11 has kind 0, so it drops out and the others keep their input order.
    const auto loops = layout_key_tempo_wheel(rows, std::uint8_t{1}, Aspect::kTempo, 0, 0);
    EXPECT_EQ(loops.ids, (std::vector<std::int64_t>{10, 12}));
    EXPECT_TRUE(layout_key_tempo_wheel({}, std::nullopt, Aspect::kKey, 0, 0).ids.empty());
}

}  // namespace
}  // namespace vesk::map
