/*
 * Checks the two layers that protect stored secrets: a password wraps a random data key, and that
 * key seals each secret under a slot name. Text from wrapDataKey goes through unwrapDataKey to
 * give the key back, which openSecret then needs together with the right slot. A wrong password
 * gives an empty result, while malformed text, a wrong slot or a wrong key throws
 * VaultFormatError. Several tests parse the stored JSON, change one member and try to open it
 * again.
 */
#include "wallet/sealed_vault.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

#include <nlohmann/json.hpp>

namespace varkesto::wallet {
namespace {

// Tests unlock at libsodium's least cost; the release floor is INTERACTIVE.
const KdfCost kFast{crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
const std::string kShardA = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// The length libsodium reports includes a closing NUL, which the encoder writes and the last
// resize drops. For "abc" it reports 5, and 4 characters are returned.
std::string base64Of(std::string_view raw) {
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                    raw.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

TEST(sealed_vault, the_right_password_unwraps_and_a_wrong_one_does_not) {
  DataKey key = DataKey::generate();
  std::string wrapped = wrapDataKey(key, "correct horse battery", kFast);
  std::string sealed = sealSecret(key, "shard_a", kShardA);

  auto opened = unwrapDataKey(wrapped, "correct horse battery");
  ASSERT_TRUE(opened);
  // The secret was sealed with the original key, so opening it with the unwrapped one shows that
  // the key came back intact.
  EXPECT_EQ(openSecret(*opened, "shard_a", sealed).reveal(), kShardA);
  // Near misses count as wrong too: one character short, nothing at all, and one letter in another
  // case.
  for (const char* wrong : {"correct horse batter", "", "Correct horse battery"})
    EXPECT_FALSE(unwrapDataKey(wrapped, wrong)) << wrong;
}

TEST(sealed_vault, a_new_password_wraps_the_same_key_and_the_old_one_stops_working) {
  DataKey key = DataKey::generate();
  std::string sealed = sealSecret(key, "api_key", "vk_live_123");
  std::string before = wrapDataKey(key, "old password", kFast);
  auto unlocked = unwrapDataKey(before, "old password");
  ASSERT_TRUE(unlocked);
  // Only the wrapping is made anew. The secret sealed earlier is left as it was and must still
  // open, so a password change needs no resealing. The text in `before` does not change either, so
  // a store has to replace it with `after`.
  std::string after = wrapDataKey(*unlocked, "new password", kFast);

  EXPECT_FALSE(unwrapDataKey(after, "old password"));
  auto reopened = unwrapDataKey(after, "new password");
  ASSERT_TRUE(reopened);
  EXPECT_EQ(openSecret(*reopened, "api_key", sealed).reveal(), "vk_live_123");
}

TEST(sealed_vault, the_cost_is_stored_and_bounded) {
  DataKey key = DataKey::generate();
  // The cost is read back from the wrapped text itself, which is how a later unlock knows what to
  // spend without being told.
  EXPECT_EQ(wrappedKdfCost(wrapDataKey(key, "pw", kFast)), kFast);
  // MODERATE by default: 3 passes over 256 MiB.
  EXPECT_EQ(defaultKdfCost(), (KdfCost{3, 256u << 20}));
  // Each row breaks one bound and keeps the other value acceptable: no passes, 1024 bytes of
  // memory, one pass over the maximum, one byte over the maximum.
  const KdfCost refused[] = {{0, kFast.memlimit},
                             {kFast.opslimit, 1024},
                             {maximumKdfCost().opslimit + 1, kFast.memlimit},
                             {kFast.opslimit, maximumKdfCost().memlimit + 1}};
  for (const auto& cost : refused)
    EXPECT_THROW(wrapDataKey(key, "pw", cost), VaultFormatError) << cost.opslimit;
}

// Each change of a stored wrapped key: none of them opens, and none gets as far as a long unlock.
TEST(sealed_vault, a_changed_wrapped_key_never_opens) {
  DataKey key = DataKey::generate();
  // Parsed once and copied for each case, so a case differs from a working text in one member
  // only.
  const auto good = nlohmann::ordered_json::parse(wrapDataKey(key, "pw", kFast));
  struct Case {
    const char* what;
    const char* member;
    nlohmann::ordered_json value;
    bool malformed;  // refused before any Argon2id work
  };
  // Replacements of 16, 24 and 48 bytes are still well formed, so they lead to a failed unlock and
  // an empty result. A three-byte salt, an unknown version or a cost out of bounds throws instead.
  // One extra pass stays within bounds but derives another key, so it belongs to the first group.
  const Case cases[] = {
      {"a raised pass count", "opslimit", good["opslimit"].get<std::uint64_t>() + 1, false},
      {"another salt", "salt", base64Of(std::string(16, 'x')), false},
      {"another nonce", "nonce", base64Of(std::string(24, 'x')), false},
      {"another cipher text", "sealed", base64Of(std::string(48, 'x')), false},
      {"an unknown version", "version", 2, true},
      {"another algorithm", "kdf", "argon2i13", true},
      {"a memory cost of 1 TiB", "memlimit", std::uint64_t(1) << 40, true},
      {"a pass count of 2^40", "opslimit", std::uint64_t(1) << 40, true},
      {"a short salt", "salt", base64Of("abc"), true},
      {"a salt that is not base64", "salt", "!!!!", true},
      {"a negative pass count", "opslimit", -1, true},
  };
  for (const auto& c : cases) {
    auto changed = good;
    changed[c.member] = c.value;
    if (c.malformed)
      EXPECT_THROW(unwrapDataKey(changed.dump(), "pw"), VaultFormatError) << c.what;
    else
      EXPECT_FALSE(unwrapDataKey(changed.dump(), "pw")) << c.what;
  }
  // Empty text, JSON of another shape and JSON cut short must all give the same error type, not
  // one from the JSON parser.
  for (const char* text : {"", "null", "[]", "{}", "0x4c08", "{\"version\":1"})
    EXPECT_THROW(unwrapDataKey(text, "pw"), VaultFormatError) << text;
}

TEST(sealed_vault, a_sealed_value_opens_only_in_its_slot_under_its_key) {
  DataKey key = DataKey::generate(), other = DataKey::generate();
  std::string sealed = sealSecret(key, "shard_a", kShardA);
  EXPECT_TRUE(isSealedText(sealed));
  EXPECT_FALSE(isSealedText(kShardA));

  EXPECT_THROW(openSecret(key, "pending_shard_a", sealed), VaultFormatError);
  EXPECT_THROW(openSecret(other, "shard_a", sealed), VaultFormatError);
  auto json = nlohmann::ordered_json::parse(sealed);
  json["slot"] = "pending_shard_a";  // the label is not what decides
  EXPECT_THROW(openSecret(key, "pending_shard_a", json.dump()), VaultFormatError);
  auto cipher = json["sealed"].get<std::string>();
  // Swapping in A, or B where A already stands, makes sure the character really changes. The third
  // character of a base64 group carries six data bits, so the decoded bytes change as well.
  cipher[2] = cipher[2] == 'A' ? 'B' : 'A';
  // The right label goes back first, leaving the altered cipher text as the sole reason for the
  // refusal.
  json["slot"] = "shard_a";
  json["sealed"] = cipher;
  EXPECT_THROW(openSecret(key, "shard_a", json.dump()), VaultFormatError);
  // A bare secret in the list shows that unsealed text is refused and not handed back as it
  // stands.
  for (const char* text : {"", kShardA.c_str(), "{}", "{\"version\":1,\"nonce\":\"\"}"})
    EXPECT_THROW(openSecret(key, "shard_a", text), VaultFormatError) << text;
  // An empty secret is a valid value and must not be taken for a failure.
  EXPECT_EQ(openSecret(key, "shard_a", sealSecret(key, "shard_a", "")).reveal(), "");
}

// What lands on disk holds the key in no form: hex of either case, its raw bytes, base64.
TEST(sealed_vault, nothing_sealed_shows_the_secret) {
  DataKey key = DataKey::generate();
  std::string text = wrapDataKey(key, "pw", kFast) + sealSecret(key, "shard_a", kShardA);
  std::string raw;
  // Starts after "0x" and turns each pair of hex digits into one byte, so "4c" becomes 0x4c.
  for (std::size_t i = 2; i < kShardA.size(); i += 2)
    raw.push_back(static_cast<char>(std::stoi(kShardA.substr(i, 2), nullptr, 16)));
  std::string upper = kShardA;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& form :
       {kShardA.substr(2), upper.substr(2), raw, base64Of(raw), base64Of(kShardA)})
    EXPECT_EQ(text.find(form.substr(0, 12)), std::string::npos) << form;
  // Fresh nonces: sealing twice never gives the same text.
  EXPECT_NE(sealSecret(key, "shard_a", kShardA), sealSecret(key, "shard_a", kShardA));
}

// A key given back by the keyring opens what the generated one sealed; the bytes it came in are
// wiped, and a length other than 32 is refused, wiped too.
TEST(sealed_vault, a_key_from_bytes_opens_and_its_bytes_are_wiped) {
  DataKey key = DataKey::generate();
  std::string sealed = sealSecret(key, "shard_a", kShardA);
  // A copy, because fromBytes wipes the buffer it is given.
  std::vector<std::uint8_t> bytes(key.bytes().data(), key.bytes().data() + 32);
  DataKey again = DataKey::fromBytes(bytes);
  EXPECT_EQ(openSecret(again, "shard_a", sealed).reveal(), kShardA);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(32, 0));
  for (std::size_t size : {0u, 31u, 33u}) {
    // Filled with 7 so that a wipe can be seen; zeros would pass the check below without one.
    std::vector<std::uint8_t> wrong(size, 7);
    try {
      DataKey::fromBytes(wrong);
      ADD_FAILURE() << size;
    } catch (const VaultFormatError& e) {
      EXPECT_EQ(std::string(e.what()), "A data key is 32 bytes, not " + std::to_string(size));
    }
    EXPECT_EQ(wrong, std::vector<std::uint8_t>(size, 0)) << size;
  }
}

}  // namespace
}  // namespace varkesto::wallet
