/*
 * Checks how a 256-bit nonce is chosen from the chain's next nonces and those already held. The
 * upper 192 bits are a key and the lower 64 a sequence within it. Tables run the choice across
 * keys and the step along one key, and the last test checks the split itself.
 */
#include "state/nonce_choice.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace varkesto::state {
namespace {

using wallet::Uint256;

const Uint256 kMax = ~Uint256(0);                      // 2^256 - 1
const Uint256 kKey1 = Uint256(1) << 64;                // key 1, sequence 0
const Uint256 kFullSequence = (Uint256(1) << 64) - 1;  // key 0, its last sequence

TEST(nonce_choice, chooses_the_first_key_with_nothing_held_table) {
  struct Case {
    const char* what;
    // A key is busy when its chain nonce is held. With 7 and 8 held and key 1 busy too, the answer
    // is 9 on key 0.
    std::vector<Uint256> chainNonces, held;
    Uint256 chosen;
  } cases[] = {
      {"nothing read", {}, {}, 0},
      {"nothing held", {7}, {}, 7},
      {"held below the chain's: passed", {7}, {5, 6}, 7},
      {"key 0 busy, key 1 free", {7, kKey1}, {7}, kKey1},
      {"key 0 busy, key 1 busy, key 2 free",
       {7, kKey1 + 3, (Uint256(2) << 64)},
       {7, kKey1 + 3},
       Uint256(2) << 64},
      {"every key read busy: key 0's next", {7, kKey1}, {7, 8, kKey1}, 9},
      {"held out of order", {7}, {9, 7, 8}, 10},
      {"only key 0 read and busy", {7}, {7}, 8},
      {"a held nonce of another key only", {7}, {kKey1 + 5}, 7},
      {"key 0's sequence used up: its chain nonce",
       {kFullSequence},
       {kFullSequence},
       kFullSequence},
      {"a held 2^256-1 on the last key", {kMax}, {kMax}, kMax},
      {"a held 2^256-1 and a free key 0", {0, kMax}, {kMax}, 0},
  };
  for (const auto& c : cases) {
    Uint256 chosen = 0;
    EXPECT_NO_THROW(chosen = chooseNonce(c.chainNonces, c.held)) << c.what;
    EXPECT_EQ(chosen, c.chosen) << c.what;
  }
}

TEST(nonce_choice, next_on_a_key_never_leaves_it_table) {
  struct Case {
    const char* what;
    Uint256 chainNonce;
    std::vector<Uint256> held;
    // Empty when the key has no sequence left. One more than kFullSequence would be kKey1, a nonce
    // of another key, and one more than kMax would wrap to 0.
    std::optional<Uint256> next;
  } cases[] = {
      {"none held", 4, {}, Uint256(4)},
      {"after the highest held", 4, {4, 5}, Uint256(6)},
      {"the last sequence held", 4, {kFullSequence}, std::nullopt},
      {"2^256-1 held", kMax - 1, {kMax}, std::nullopt},
      {"another key's last sequence", kKey1, {kFullSequence}, kKey1},
  };
  for (const auto& c : cases) EXPECT_EQ(nextOnKey(c.chainNonce, c.held), c.next) << c.what;
}

TEST(nonce_choice, key_and_sequence_split_the_nonce) {
  EXPECT_EQ(nonceKey(kKey1 + 9), 1);
  EXPECT_EQ(nonceSequence(kKey1 + 9), 9);
  EXPECT_EQ(nonceKey(kMax), kMax >> 64);
  EXPECT_EQ(nonceSequence(kMax), kFullSequence);
}

}  // namespace
}  // namespace varkesto::state
