// The nonces of accepted operations the chain has not included yet, in the local store.
#include "state/pending_nonces.hpp"

#include <gtest/gtest.h>

#include "tests/state/temp_dir.hpp"

namespace varkesto::state {
namespace {

using wallet::Uint256;

const std::string kWallet = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
const std::string kOther = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
constexpr std::int64_t kNow = 1766300000000;

// The members are built in this order: the directory has to exist before the store opens in it,
// and it outlives the store, which is destroyed first.
struct Store {
  testing::TempDir dir;
  LocalStore store{dir.path()};
};

TEST(pending_nonces, next_nonce_comes_after_the_pending_ones_of_its_key) {
  // The low 64 bits of a nonce count operations within a key and the bits above name the key, so 1
  // << 64 is sequence 0 of key 1, and key1 - 1 is the last sequence of key 0.
  const Uint256 key1 = Uint256(1) << 64;
  struct Case {
    const char* what;
    std::vector<std::pair<Uint256, std::int64_t>> stored;  // nonce, accepted this long ago
    Uint256 chainNonce;
    Uint256 next;
    std::size_t kept;
  } cases[] = {
      {"nothing pending", {}, 4, 4, 0},
      {"one pending at the chain's nonce", {{4, 1000}}, 4, 5, 1},
      {"two pending", {{4, 2000}, {5, 1000}}, 4, 6, 2},
      {"the chain passed one", {{4, 2000}, {5, 1000}}, 5, 6, 1},
      {"the chain passed all", {{4, 2000}, {5, 1000}}, 9, 9, 0},
      // Only the chain ends a hold: a bundler may include an operation after any wait.
      {"held for a year", {{4, 365LL * 24 * 3600 * 1000}}, 4, 5, 1},
      {"held from the far past", {{4, kNow - INT64_MIN / 2}}, 4, 5, 1},
      {"another key does not count", {{key1, 1000}}, 4, 4, 1},
      {"the other key's own chain nonce", {{key1, 1000}, {4, 1000}}, key1, key1 + 1, 2},
      {"the other key passed", {{key1, 1000}, {4, 1000}}, key1 + 1, key1 + 1, 1},
      // A stored value may have been altered: the last sequence of a key gives no next on it.
      {"the key's last sequence held", {{key1 - 1, 1000}}, 4, 4, 1},
      {"2^256-1 held", {{~Uint256(0), 1000}}, ~Uint256(0) - 1, ~Uint256(0) - 1, 1},
  };
  for (const auto& c : cases) {
    Store s;
    for (const auto& [nonce, age] : c.stored)
      rememberPendingNonce(s.store, kWallet, {nonce, "0xab", kNow - age});
    // The order counts: asking for the next nonce drops the records the chain has passed, and the
    // read then counts what is left under both keys. With 4 and 5 held and the chain at 5, the 4
    // goes, the 5 stays and the answer is 6.
    EXPECT_EQ(nextUserOpNonce(s.store, kWallet, c.chainNonce), c.next) << c.what;
    EXPECT_EQ(readPendingNonces(s.store, kWallet).size(), c.kept) << c.what;
  }
}

TEST(pending_nonces, are_kept_per_wallet_in_one_key_and_survive_a_reopen) {
  Store s;
  rememberPendingNonce(s.store, kWallet, {7, "0x01", kNow});
  rememberPendingNonce(s.store, kOther, {2, "0x02", kNow});
  rememberPendingNonce(s.store, kWallet, {7, "0x03", kNow + 5});  // the same nonce again
  LocalStore reopened(s.dir.path());
  // Any case of the address finds them.
  std::string lower = kWallet;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto mine = readPendingNonces(reopened, lower);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].nonce, 7);
  EXPECT_EQ(mine[0].userOpHash, "0x03");
  EXPECT_EQ(mine[0].acceptedAt, kNow + 5);
  EXPECT_EQ(readPendingNonces(reopened, kOther).size(), 1u);
  // The exact text is fixed here: wallets in lower case, which puts 0x5a before 0xfb, and nonces
  // as decimal strings, which can hold all 256 bits.
  EXPECT_EQ(*reopened.get(kPendingNoncesKey),
            R"({"0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed":[{"acceptedAt":1766300000000,)"
            R"("nonce":"2","userOpHash":"0x02"}],")" +
                lower + R"(":[{"acceptedAt":1766300000005,"nonce":"7","userOpHash":"0x03"}]})");
  // The last one forgotten removes the key.
  nextUserOpNonce(reopened, kWallet, 8);
  nextUserOpNonce(reopened, kOther, 3);
  EXPECT_FALSE(reopened.get(kPendingNoncesKey));
}

TEST(pending_nonces, a_refused_operation_gives_its_nonce_back) {
  Store s;
  rememberPendingNonce(s.store, kWallet, {7, "0x01", kNow});
  rememberPendingNonce(s.store, kWallet, {8, "0x02", kNow});
  forgetPendingNonce(s.store, kWallet, 8);
  // With 7 still held the chain's 7 leads to 8, so the refused 8 is handed out again. Once 7 is
  // forgotten too, the chain's own 7 is the answer and the emptied key is removed.
  EXPECT_EQ(nextUserOpNonce(s.store, kWallet, 7), 8);
  forgetPendingNonce(s.store, kWallet, 9);  // not there: nothing changes
  forgetPendingNonce(s.store, kWallet, 7);
  EXPECT_EQ(nextUserOpNonce(s.store, kWallet, 7), 7);
  EXPECT_FALSE(s.store.get(kPendingNoncesKey));
}

TEST(pending_nonces, unreadable_or_foreign_values_give_the_chains_nonce) {
  for (
      const char* stored :
      {"not json", "[1,2]", R"({"0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359":7})",
       R"({"0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359":[{"nonce":"-1","acceptedAt":1},{"nonce":5,"acceptedAt":1},{"nonce":"1e3","acceptedAt":1},{"nonce":"9"}]})"}) {
    Store s;
    // The last text holds a negative nonce, a nonce that is no string, one in exponent form and an
    // entry without acceptedAt. None of them counts, and the call answers with the chain's 3
    // instead of throwing.
    s.store.set(kPendingNoncesKey, stored);
    EXPECT_EQ(nextUserOpNonce(s.store, kWallet, 3), 3) << stored;
    EXPECT_TRUE(readPendingNonces(s.store, kWallet).empty()) << stored;
  }
  Store failing;
  // A hook that returns true makes the store operation fail. Reading then falls back to the
  // chain's nonce, while remembering throws, so the caller learns that the nonce was not recorded.
  failing.store.setFaultHook([](LocalStore::Operation, std::string_view) { return true; });
  EXPECT_EQ(nextUserOpNonce(failing.store, kWallet, 3), 3);
  EXPECT_THROW(rememberPendingNonce(failing.store, kWallet, {3, "0x", kNow}), StateError);
}

}  // namespace
}  // namespace varkesto::state
