#include "platform/http/connection_places.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace vesk::platform::http {
namespace {

using namespace std::chrono_literals;
using Places = ConnectionPlaces;
using Cut = Places::Cut;
using Close = Places::Close;
using Closes = Places::Closes;

const Places::Clock::time_point t0{};

PlaceLimits small_limits() {
    PlaceLimits limits;
    limits.max_unproven = 4;
    limits.kept_for_new = 1;
    limits.max_calls_per_address = 3;
    limits.max_streams_per_address = 1;
    limits.max_idle_proven = 2;
    limits.probation = 500ms;
    return limits;
}

TEST(ConnectionPlaces, IdleUnprovenGiveWayOldestFirstAndAnswersStay) {
    Places places(small_limits());
    Closes closes;
    for (Places::Id id = 0; id < 4; ++id)
        ASSERT_TRUE(places.admit(id, "a", t0, closes));
    places.answering(0, t0, closes);  // its request came: never the one to make room
    places.answered(2, closes);       // 2 was idle before and after: idle again from now
    EXPECT_TRUE(closes.empty());

    ASSERT_TRUE(places.admit(4, "a", t0, closes));
    ASSERT_TRUE(places.admit(5, "a", t0, closes));
    EXPECT_EQ(closes, (Closes{{1, Cut::reading}, {3, Cut::reading}}));
    EXPECT_TRUE(places.closed(1));
    EXPECT_FALSE(places.closed(0));
    // A connection closed to make room ends once its thread sees it.
    EXPECT_FALSE(places.answered(1, closes));
    places.release(1);
    EXPECT_EQ(places.counts().unproven, 4u);
}

// Slow readers fill the answers' places: the slowest gives way to the next request,
// never an answer still in its probation, and the places kept for new connections
// still let new ones in.
TEST(ConnectionPlaces, TheSlowestAnswerGivesWayBeyondThePlacesKeptForNew) {
    Places places(small_limits());
    Closes closes;
    for (Places::Id id = 0; id < 3; ++id) {
        ASSERT_TRUE(places.admit(id, "a", t0, closes));
        places.answering(id, t0, closes);
    }
    places.sent(0, 100'000);
    places.sent(1, 50);  // the slowest
    places.sent(2, 4'000);
    EXPECT_TRUE(closes.empty());
    EXPECT_EQ(places.counts().answering_unproven, 3u);

    // The place kept for new connections: a fourth comes in while three answer.
    ASSERT_TRUE(places.admit(3, "a", t0 + 2s, closes));
    EXPECT_TRUE(closes.empty());
    places.answering(3, t0 + 2s, closes);
    EXPECT_EQ(closes, (Closes{{1, Cut::whole}}));
    closes.clear();

    // An answer that has sent nothing yet in its probation is not measured: the slowest
    // of the others gives way.
    places.sent(3, 1'000'000);
    ASSERT_TRUE(places.admit(4, "a", t0 + 3s, closes));
    places.answering(4, t0 + 3s, closes);
    EXPECT_EQ(closes, (Closes{{2, Cut::whole}}));
    closes.clear();
    ASSERT_TRUE(places.admit(5, "a", t0 + 3s, closes));
    places.answering(5, t0 + 3s + 100ms, closes);
    EXPECT_EQ(closes, (Closes{{0, Cut::whole}}));
}

// Every place answering, all of them young when they came: a new connection still
// gets in, in place of the slowest once it can be told.
TEST(ConnectionPlaces, ANewConnectionGetsInWhenEveryPlaceAnswers) {
    Places places(small_limits());
    Closes closes;
    for (Places::Id id = 0; id < 4; ++id) {
        ASSERT_TRUE(places.admit(id, "a", t0, closes));
        places.answering(id, t0, closes);
        places.sent(id, 1000 * (id + 1));
    }
    EXPECT_TRUE(closes.empty());
    EXPECT_FALSE(places.admit(4, "a", t0 + 100ms, closes));
    EXPECT_TRUE(closes.empty());
    EXPECT_TRUE(places.admit(4, "a", t0 + 1s, closes));
    EXPECT_EQ(closes, (Closes{{0, Cut::whole}}));
}

// A burst of new connections closes one whose request had not come yet. When that
// request shows the token, the connection takes its place back and stays kept for the
// next call; one closed after a request of it came ends after its answer, token or not.
TEST(ConnectionPlaces, OneClosedBeforeItsRequestStaysWhenTheRequestShowsTheToken) {
    Places places(small_limits());
    Closes closes;
    for (Places::Id id = 0; id < 5; ++id)
        ASSERT_TRUE(places.admit(id, "a", t0, closes));
    EXPECT_EQ(closes, (Closes{{0, Cut::reading}}));
    places.answering(0, t0, closes);
    ASSERT_TRUE(places.vouch(0, Places::Place::call, closes));
    EXPECT_FALSE(places.closed(0));
    EXPECT_TRUE(places.answered(0, closes));
    EXPECT_EQ(places.counts().idle_proven, 1u);
    EXPECT_EQ(places.counts().unproven, 4u);

    // 1 answers and waits for its next request; 2 to 4 answer: 1 is the idle one.
    for (Places::Id id = 1; id < 5; ++id)
        places.answering(id, t0, closes);
    EXPECT_TRUE(places.answered(1, closes));
    closes.clear();
    ASSERT_TRUE(places.admit(5, "a", t0, closes));
    EXPECT_EQ(closes, (Closes{{1, Cut::reading}}));
    places.answering(1, t0, closes);
    EXPECT_TRUE(places.vouch(1, Places::Place::call, closes));
    EXPECT_TRUE(places.closed(1));
    EXPECT_FALSE(places.answered(1, closes));
    EXPECT_EQ(places.counts().idle_proven, 1u);
}

TEST(ConnectionPlaces, IdleKeptConnectionsWithTheTokenGiveWayOldestFirst) {
    Places places(small_limits());
    Closes closes;
    // Five calls of address "a" one after another, each kept alive after its answer.
    for (Places::Id id = 0; id < 5; ++id) {
        ASSERT_TRUE(places.admit(id, "a", t0, closes));
        places.answering(id, t0, closes);
        ASSERT_TRUE(places.vouch(id, Places::Place::call, closes));
        EXPECT_TRUE(places.answered(id, closes));
    }
    // The idle budget of two: the three oldest were closed as the newer went idle.
    EXPECT_EQ(closes, (Closes{{0, Cut::reading}, {1, Cut::reading}, {2, Cut::reading}}));
    EXPECT_EQ(places.counts().idle_proven, 2u);
    EXPECT_EQ(places.counts().unproven, 0u);
}

TEST(ConnectionPlaces, AFullShareMakesRoomFromItsOwnIdleOnes) {
    Places places(small_limits());
    Closes closes;
    const auto call = [&](Places::Id id, const char* address) {
        EXPECT_TRUE(places.admit(id, address, t0, closes));
        places.answering(id, t0, closes);
        return places.vouch(id, Places::Place::call, closes);
    };
    ASSERT_TRUE(call(0, "b"));
    places.answered(0, closes);  // b's idle one
    ASSERT_TRUE(call(1, "a"));
    places.answered(1, closes);  // a's idle one
    ASSERT_TRUE(call(2, "a"));
    ASSERT_TRUE(call(3, "a"));  // a's share of three is full, one of them idle
    EXPECT_TRUE(closes.empty());

    ASSERT_TRUE(call(4, "a"));
    EXPECT_EQ(closes, (Closes{{1, Cut::reading}}));
    closes.clear();
    // Every one of a's calls answering: the next is refused, and b's idle one stays.
    EXPECT_FALSE(call(5, "a"));
    EXPECT_EQ(closes, (Closes{{5, Cut::whole}}));
    EXPECT_FALSE(places.closed(0));
    // Streams are a share apart.
    EXPECT_TRUE(places.admit(6, "a", t0, closes));
    places.answering(6, t0, closes);
    EXPECT_TRUE(places.vouch(6, Places::Place::stream, closes));
}

}  // namespace
}  // namespace vesk::platform::http
