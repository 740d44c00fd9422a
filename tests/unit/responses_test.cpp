// The response matcher: arming, per-pair prefix counting, lowest pair wins, one answer per chunk.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "strings/responses.h"
#include "support/fake_seam.h"

namespace {

class ResponsesTest : public ::testing::Test {
 protected:
  TestWorkArea area;

  static void setString(StringGroup& group, int pair, std::initializer_list<uint8_t> bytes) {
    uint8_t length = 0;
    for (uint8_t b : bytes) group.slots[pair][length++] = b;
    group.lengths[pair] = length;
  }
  // Pair n (0..8): R as given, A a one-byte answer.
  static void setPair(int pair, std::initializer_list<uint8_t> r) {
    setString(workArea->strings.r, pair, r);
    setString(workArea->strings.a, pair, {'!'});
  }
  static uint8_t feed(const std::vector<uint8_t>& chunk) {
    memcpy(workArea->receiveBuffer, chunk.data(), chunk.size());
    return matchResponses(static_cast<uint16_t>(chunk.size()));
  }
  static std::vector<uint8_t> states() {
    return std::vector<uint8_t>(workArea->matchStates, workArea->matchStates + kStringSlots);
  }
};

TEST_F(ResponsesTest, RebuildArmsExactlyThePairsWithBothStrings) {
  setPair(0, {'A'});                             // R and A: armed
  setString(workArea->strings.r, 1, {'B'});      // R only
  setString(workArea->strings.a, 2, {'C'});      // A only
  setPair(8, {'Z', 'Z'});
  workArea->strings.a.lengths[8] = 112;
  rebuildMatchStates();
  std::vector<uint8_t> expected(kStringSlots, kMatchDisabled);
  expected[0] = 0;
  expected[8] = 0;
  EXPECT_EQ(states(), expected);
}

TEST_F(ResponsesTest, PlainPrefixCountingWithoutFallBack) {
  setPair(0, {0x41, 0x42});
  rebuildMatchStates();
  EXPECT_EQ(feed({0x41, 0x42}), 0);
  rebuildMatchStates();
  EXPECT_EQ(feed({0x41, 0x41, 0x42}), kNoResponse);  // the second 41 is not compared with R[0]
  rebuildMatchStates();
  EXPECT_EQ(feed({0x58, 0x41, 0x42, 0x59}), 0);
}

TEST_F(ResponsesTest, ProgressCarriesAcrossChunks) {
  setPair(0, {0x41, 0x42, 0x43});
  rebuildMatchStates();
  EXPECT_EQ(feed({0x41}), kNoResponse);
  EXPECT_EQ(workArea->matchStates[0], 1);
  EXPECT_EQ(feed({0x42}), kNoResponse);
  EXPECT_EQ(feed({0x43}), 0);
  EXPECT_EQ(workArea->matchStates[0], 0);
}

TEST_F(ResponsesTest, LowestPairWinsAndEveryArmedPairIsReset) {
  setPair(0, {0x42});
  setPair(1, {0x41, 0x42});
  setPair(2, {0x41, 0x43});
  rebuildMatchStates();
  EXPECT_EQ(feed({0x41, 0x42}), 0);
  std::vector<uint8_t> expected(kStringSlots, kMatchDisabled);
  expected[0] = expected[1] = expected[2] = 0;
  EXPECT_EQ(states(), expected);

  // Pair 2 completes first when pair 1 needs one more byte.
  rebuildMatchStates();
  setPair(0, {0x41, 0x42, 0x44});
  rebuildMatchStates();
  EXPECT_EQ(feed({0x41, 0x42}), 1);

  // R1 = 41 completes on the byte that is also the first of R2 = 4142, in a chunk of its own:
  // R2 starts again from its beginning, so the next chunk "B" does not complete it.
  setPair(0, {0x41});
  setPair(1, {0x41, 0x42});
  workArea->strings.r.lengths[2] = 0;
  rebuildMatchStates();
  EXPECT_EQ(feed({0x41}), 0);
  EXPECT_EQ(workArea->matchStates[1], 0);
  EXPECT_EQ(feed({0x42}), kNoResponse);
}

TEST_F(ResponsesTest, OneAnswerPerChunkAndTheRestOfTheChunkDoesNotCount) {
  setPair(0, {0x41, 0x42});
  setPair(1, {0x43, 0x44});
  rebuildMatchStates();
  // R1 twice, R2 after the first completion, and half of R2 at the end: one result, all at 0.
  EXPECT_EQ(feed({0x41, 0x42, 0x41, 0x42, 0x43, 0x44, 0x43}), 0);
  EXPECT_EQ(workArea->matchStates[0], 0);
  EXPECT_EQ(workArea->matchStates[1], 0);
  EXPECT_EQ(feed({0x44}), kNoResponse);  // the trailing 43 was not counted
}

TEST_F(ResponsesTest, UnarmedPairsNeverAnswerNorStopTheChunk) {
  setString(workArea->strings.r, 0, {0x41});  // R1 without an answer
  setPair(1, {0x41, 0x42});
  rebuildMatchStates();
  EXPECT_EQ(feed({0x41, 0x42}), 1);

  for (int pair = 0; pair < kStringSlots; ++pair) workArea->strings.a.lengths[pair] = 0;
  rebuildMatchStates();
  EXPECT_EQ(feed({0x41, 0x42}), kNoResponse);

  for (int pair = 0; pair < kStringSlots; ++pair) {
    workArea->strings.r.lengths[pair] = 0;
    workArea->strings.a.lengths[pair] = 1;
  }
  rebuildMatchStates();
  EXPECT_EQ(feed({0x00, 0x41, 0xFF}), kNoResponse);
}

TEST_F(ResponsesTest, EmptyChunkChangesNothing) {
  setPair(0, {0x41, 0x42});
  rebuildMatchStates();
  feed({0x41});
  std::vector<uint8_t> before = states();
  EXPECT_EQ(matchResponses(0), kNoResponse);
  EXPECT_EQ(states(), before);
}

TEST_F(ResponsesTest, AnyByteValueIsMatchedExactly) {
  setPair(0, {0x00, 0x0D, 0x0A, 0xFF});
  rebuildMatchStates();
  EXPECT_EQ(feed({0x00, 0x0D, 0x0A, 0xFE}), kNoResponse);
  EXPECT_EQ(feed({0x00, 0x0D, 0x0A, 0xFF}), 0);
  setPair(0, {'a'});
  rebuildMatchStates();
  EXPECT_EQ(feed({'A'}), kNoResponse);  // no case folding
}

TEST_F(ResponsesTest, StringsShortenedAfterTheRebuildAreNeverReadPast) {
  // R1 is 5 bytes and 4 have matched; the editor then cuts R1 to 2 bytes without a rebuild.
  setPair(0, {1, 2, 3, 4, 5});
  rebuildMatchStates();
  EXPECT_EQ(feed({1, 2, 3, 4}), kNoResponse);
  EXPECT_EQ(workArea->matchStates[0], 4);
  workArea->strings.r.lengths[0] = 2;
  // The stale progress starts again from 0: R1 is now 01 02.
  EXPECT_EQ(feed({1, 2}), 0);

  // An R string emptied after the rebuild never completes; a junk length stays in the slot.
  feed({1});
  workArea->strings.r.lengths[0] = 0;
  EXPECT_EQ(feed({1, 2, 3}), kNoResponse);
  workArea->strings.r.lengths[0] = 200;
  memset(workArea->strings.r.slots[0], 7, kStringCapacity);
  std::vector<uint8_t> sevens(kStringCapacity, 7);
  EXPECT_EQ(feed(sevens), 0);  // 112 bytes complete it; nothing past the slot is compared
}

// The matcher's rules applied the plain way, every byte to every pair, on copies of the states
// and strings: what the real one must do on any input, whatever shortcut it takes.
uint8_t referenceMatch(const StringGroup& r, uint8_t* states, const uint8_t* chunk,
                       uint16_t count) {
  if (count > kReceiveCapacity) count = kReceiveCapacity;
  for (uint16_t j = 0; j < count; ++j) {
    for (int pair = 0; pair < kStringSlots; ++pair) {
      uint8_t s = states[pair];
      if (s == kMatchDisabled) continue;
      uint8_t length = r.lengths[pair] > kStringCapacity ? kStringCapacity : r.lengths[pair];
      if (length == 0) {
        states[pair] = 0;
        continue;
      }
      if (s >= length) s = 0;
      if (chunk[j] != r.slots[pair][s]) {
        states[pair] = 0;
        continue;
      }
      if (++s == length) {
        for (int other = 0; other < kStringSlots; ++other)
          if (states[other] != kMatchDisabled) states[other] = 0;
        return static_cast<uint8_t>(pair);
      }
      states[pair] = s;
    }
  }
  return kNoResponse;
}

TEST_F(ResponsesTest, AnyStreamGivesTheAnswersAndStatesOfThePlainRules) {
  // Strings and chunks over a few byte values, so that pairs start, break off and complete all
  // the time, pairs sharing first bytes and prefixes; between chunks the editor shortens,
  // empties, lengthens past the slot or rewrites a string without a rebuild, as it may.
  std::mt19937 random(18);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  const uint8_t alphabet[] = {'#', 'Q', '1', '?', 0x00, 0xFF};
  uint8_t chunk[kReceiveCapacity + 40];
  int answers = 0;
  for (int round = 0; round < 400; ++round) {
    for (int pair = 0; pair < kStringSlots; ++pair) {
      StringGroup& r = workArea->strings.r;
      r.lengths[pair] = static_cast<uint8_t>(pick(4) == 0 ? 0 : 1 + pick(5));
      for (int k = 0; k < kStringCapacity; ++k) r.slots[pair][k] = alphabet[pick(6)];
      workArea->strings.a.lengths[pair] = static_cast<uint8_t>(pick(5) == 0 ? 0 : 1);
    }
    rebuildMatchStates();
    for (int step = 0; step < 40; ++step) {
      StringGroup& r = workArea->strings.r;
      if (pick(6) == 0) {
        int pair = static_cast<int>(pick(kStringSlots));
        uint32_t how = pick(4);
        if (how == 0) r.lengths[pair] = 0;
        if (how == 1) r.lengths[pair] = static_cast<uint8_t>(pick(3));
        if (how == 2) r.lengths[pair] = static_cast<uint8_t>(200 + pick(56));
        if (how == 3) r.slots[pair][0] = alphabet[pick(6)];
      }
      uint16_t count = static_cast<uint16_t>(pick(8) == 0 ? pick(sizeof chunk) : pick(24));
      for (uint16_t k = 0; k < count && k < kReceiveCapacity; ++k) chunk[k] = alphabet[pick(6)];
      uint32_t plain = pick(3);
      if (plain != 0) {
        // Mostly or only bytes that start no pair, as a real stream.
        for (uint16_t k = 0; k < count && k < kReceiveCapacity; ++k)
          if (plain == 1 || pick(8) != 0) chunk[k] = static_cast<uint8_t>('a' + pick(26));
      }
      uint8_t expectedStates[kStringSlots];
      memcpy(expectedStates, workArea->matchStates, kStringSlots);
      uint8_t expected = referenceMatch(r, expectedStates, chunk, count);
      memcpy(workArea->receiveBuffer, chunk, count < kReceiveCapacity ? count : kReceiveCapacity);
      ASSERT_EQ(matchResponses(count), expected) << "round " << round << " step " << step;
      ASSERT_EQ(states(), std::vector<uint8_t>(expectedStates, expectedStates + kStringSlots))
          << "round " << round << " step " << step;
      if (expected != kNoResponse) ++answers;
    }
  }
  // The table reaches the matcher's paths: many chunks complete a pair, most do not.
  EXPECT_GT(answers, 1000);
  EXPECT_LT(answers, 400 * 40 - 1000);
}

TEST_F(ResponsesTest, CountBeyondTheReceiveBufferIsBounded) {
  setPair(0, {0xAA});
  rebuildMatchStates();
  memset(workArea->receiveBuffer, 0, kReceiveCapacity);
  workArea->workPath[0] = static_cast<char>(0xAA);  // the byte right after the receive buffer
  EXPECT_EQ(matchResponses(65535), kNoResponse);
}

}  // namespace
