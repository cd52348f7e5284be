// Replaced device keys: listed with their wallet, and removed only when the chain shows the key
// owns nothing; every doubt keeps it.
#include <gtest/gtest.h>

#include "tests/state/controller_harness.hpp"
#include "wallet/sealed_vault.hpp"
#include "wallet/shard_key.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;

constexpr const char* kOldKey =
    "0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d";
constexpr const char* kOldWallet = "0x4444444444444444444444444444444444444444";
// Derived from the key, so that the two cannot drift apart.
const std::string kOldAddress = wallet::ShardKey::fromPrivateKey(kOldKey).address();

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// may hold.
std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The defaults describe a key that may be removed. Each refused row changes a single field, so its
// refusal can come from nothing else.
struct Case {
  const char* name;
  bool sealedUnderToday = true;  // else under a data key since replaced
  bool walletKnown = true;
  const char* code = "0x6080";  // the old wallet's code
  bool stillOwner = false;
  bool chainFails = false;
  std::string_view refusal = "";  // "" : removed
};

TEST(archived_keys, removed_only_once_the_chain_shows_the_key_owns_nothing) {
  // A named string, because Case holds only a string_view: a temporary would be gone before the
  // loop reads it.
  const std::string stillOwner =
      std::string(state::kArchivedKeyStillOwnerText) + kOldWallet + ". It is kept.";
  const Case cases[] = {
      {.name = "no longer an owner"},
      {.name = "still an owner", .stillOwner = true, .refusal = stillOwner},
      {.name = "wallet not on chain", .code = "0x", .refusal = state::kArchivedKeyNotDeployedText},
      {.name = "chain unreadable",
       .chainFails = true,
       .refusal = state::kArchivedKeyChainUnreadText},
      {.name = "wallet not known",
       .walletKnown = false,
       .refusal = state::kArchivedKeyWalletUnknownText},
      {.name = "sealed under an earlier password",
       .sealedUnderToday = false,
       .refusal = state::kArchivedKeyUnreadableText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness for each row, so no archived key or chain answer carries over.
    ControllerHarness h;
    h.start();
    h.settle();
    h.action("createAccount");
    h.settle();
    ASSERT_TRUE(h.model()["hasWallet"]);
    auto today = wallet::unwrapDataKey(*h.host.wrappedKey, kTestPassword);
    ASSERT_TRUE(today);
    // Today's data key lets the unlocked wallet open the archived secret; a newly generated one
    // stands for a key since replaced, which the password no longer leads to.
    auto sealer = c.sealedUnderToday ? *today : wallet::DataKey::generate();
    // Placed straight into the host's archive, so the case needs no real replacement of a device
    // key.
    h.host.archived.emplace_back(wallet::sealSecret(sealer, "shard_a", kOldKey), "wrapped-then");
    if (c.walletKnown)
      h.store->set(state::kArchivedWalletsKey, json{{lower(kOldAddress), kOldWallet}}.dump());
    // Set after the account exists, so its creation runs on the harness's usual answers. A code of
    // "0x" means that no contract stands at the address.
    h.node["eth_getCode"] = answers(c.code);
    if (c.stillOwner) h.owners.insert(lower(kOldAddress));
    // Only eth_call fails; eth_getCode still answers, so the wallet counts as deployed and the
    // refusal must come from the failed call.
    if (c.chainFails) h.node["eth_call"] = fails("header not found");
    // The archive and the store were changed behind the controller's back, so the rows are looked
    // at only after a lock and an unlock.
    h.action("lockNow");
    h.unlock();

    auto rows = h.model()["archivedKeys"];
    ASSERT_EQ(rows.size(), 1u);
    // The address is known only by opening the secret, and the wallet is looked up by address. A
    // key sealed under another data key thus shows both as empty, although its wallet is in the
    // store.
    EXPECT_EQ(rows[0]["address"], c.sealedUnderToday ? kOldAddress : "");
    EXPECT_EQ(rows[0]["wallet"], c.walletKnown && c.sealedUnderToday ? kOldWallet : "");
    h.action("removeArchivedKey", {{"id", rows[0]["id"]}});
    h.settle();
    auto m = h.model();
    // Must be empty after a refusal as well as after a removal, or the row would seem to be in
    // removal for good.
    EXPECT_EQ(m["removingArchivedKey"], "");
    if (c.refusal.empty()) {
      EXPECT_TRUE(m["archivedKeyRefusal"].is_null()) << m["archivedKeyRefusal"];
      EXPECT_TRUE(m["archivedKeys"].empty());
      // The host keeps the entry and marks its first part as removed, so the mark is checked and
      // not the size.
      EXPECT_EQ(h.host.archived[0].first, MemoryHost::kRemoved);
    } else {
      EXPECT_EQ(m["archivedKeyRefusal"], c.refusal);
      EXPECT_EQ(m["archivedKeys"].size(), 1u);
      EXPECT_NE(h.host.archived[0].first, MemoryHost::kRemoved) << "the key is kept";
    }
  }
}

// The key a reset puts aside is listed with the wallet it signed for, the reset
// notwithstanding.
TEST(archived_keys, a_reset_keeps_the_wallet_its_key_belonged_to) {
  ControllerHarness h;
  h.start();
  h.settle();
  h.action("createAccount");
  h.settle();
  // Taken before the reset, to be matched with the archived row at the end.
  const std::string shardA = h.model()["shardAAddress"];
  h.store->set(state::kTotpEnrolledKey, "true");  // a reset is allowed: 2FA recovers it
  h.start();                                      // the flag is read at start
  h.settle();
  h.unlock();
  h.action("resetWallet");
  h.action("confirmReset");
  h.settle();
  ASSERT_FALSE(h.model()["hasWallet"]);
  ASSERT_EQ(h.host.archived.size(), 1u);
  // The rows are read after a second account is made, so the link between key and wallet must
  // outlast both the reset and the new account.
  h.action("createAccount");
  h.settle();
  auto rows = h.model()["archivedKeys"];
  ASSERT_EQ(rows.size(), 1u);
  // Both sides are lowered, since letter case does not distinguish addresses.
  EXPECT_EQ(lower(rows[0]["address"]), lower(shardA));
  EXPECT_EQ(rows[0]["wallet"], kWalletAddress);
}

}  // namespace
}  // namespace varkesto::testing
