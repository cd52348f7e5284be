// The exit kit's text: the facts it names, the JSON part programs read, and no key in any form.
#include "state/exit_kit.hpp"

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "wallet/hex.hpp"
#include "wallet/shard_key.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::state {
namespace {

using Json = nlohmann::ordered_json;

// Builds one kit from three freshly generated shard keys and fixed wallet facts, then checks its
// text from several sides. The tests split the text at the JSON marker: what follows is parsed and
// compared field by field, what precedes it is searched for the same values. exitKitExample runs
// on the same facts to give the expected operation and hash, so text and example must agree.
// Members initialise in declaration order, so the keys must stay above facts and facts above text;
// changing facts later leaves text as it was.
struct Kit {
  wallet::ShardKey a = wallet::ShardKey::create("device");
  wallet::ShardKey b = wallet::ShardKey::create("device");
  wallet::ShardKey c = wallet::ShardKey::create("recovery");
  ExitKitFacts facts{.walletAddress = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
                     .codeHash = "0x" + std::string(64, 'c'),
                     .shardA = a.address(),
                     .shardB = b.address(),
                     .shardC = c.address(),
                     .nonce = 7,
                     .fees = {.maxFeePerGas = 2'000'000'000, .maxPriorityFeePerGas = 100'000'000},
                     .exampleRecipient = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359"};
  std::string text = exitKitText(facts);
};

// The marker counts only as a line of its own, so a mention inside a sentence is not matched. All
// that follows it must be one JSON document, because parse throws on trailing text.
Json jsonPart(const std::string& text) {
  const std::string marker = "\n" + std::string(kExitKitJsonMarker) + "\n";
  auto at = text.find(marker);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(text.find(marker, at + 1), std::string::npos) << "one marker";
  return Json::parse(text.substr(at + marker.size()));
}

std::string lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

TEST(exit_kit, holds_no_key_in_any_form) {
  Kit kit;
  const std::string text = lower(kit.text);
  for (const auto* key : {&kit.a, &kit.b, &kit.c}) {
    const std::string hex = lower(std::string(key->privateKey().reveal()));
    const std::string bare = hex.starts_with("0x") ? hex.substr(2) : hex;
    // Guards the loop below, which would run no window on an empty key and pass. With 64 digits
    // the windows start at 0, 4 and so on up to 48, thirteen for each key.
    ASSERT_EQ(bare.size(), 64u);
    // The whole key, and any 16 hex digits of it (a key cut into groups or split over lines).
    for (std::size_t at = 0; at + 16 <= bare.size(); at += 4)
      EXPECT_EQ(text.find(bare.substr(at, 16)), std::string::npos) << key->role();
    // Its bytes as written, untouched by hex (a binary or base64 copy would show them).
    const auto bytes = wallet::hexToBytes(hex);
    // Searched in the original text, since lowercasing would change key bytes that happen to be
    // capital letters.
    EXPECT_EQ(kit.text.find(std::string(bytes.begin(), bytes.end())), std::string::npos);
  }
  EXPECT_EQ(text.find("private"), std::string::npos);
  EXPECT_EQ(text.find("mnemonic"), std::string::npos);
}

TEST(exit_kit, json_part_names_the_facts) {
  Kit kit;
  const Json json = jsonPart(kit.text);
  const auto op = exitKitExample(kit.facts);
  struct Case {
    const Json& value;
    Json expected;
  };
  // Numbers come in three forms: the chain id is a JSON number, the amount a decimal string, and
  // the operation's fields hex quantities, so nonce 7 reads 0x7 and 2,000,000,000 reads
  // 0x77359400.
  const Case cases[] = {
      {json["kind"], "varkesto-exit-kit"},
      {json["wallet"], kit.facts.walletAddress},
      {json["chainId"], 4663},
      {json["chainName"], "Robinhood Chain"},
      {json["entryPoint"], "0x5FF137D4b0FDCD49DcA30c7CF57E578a026d2789"},
      {json["usdg"]["address"], "0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168"},
      {json["codeHash"], kit.facts.codeHash},
      {json["shards"]["A"], kit.a.address()},
      {json["shards"]["B"], kit.b.address()},
      {json["shards"]["C"], kit.c.address()},
      {json["nonce"]["selector"], "0x35567e1a"},
      {json["nonce"]["key"], "0"},
      {json["functions"]["execute"]["selector"], "0xb61d27f6"},
      {json["functions"]["executeBatch"]["selector"], "0x47e1da2a"},
      {json["functions"]["handleOps"]["selector"], "0x1fad948c"},
      {json["example"]["recipient"], kit.facts.exampleRecipient},
      {json["example"]["amount"], "1000000"},
      {json["example"]["userOp"]["nonce"], "0x7"},
      {json["example"]["userOp"]["maxFeePerGas"], "0x77359400"},
      {json["example"]["userOp"]["callData"],
       wallet::encodeTransferCallData("USDG", kit.facts.exampleRecipient, 1'000'000)},
      {json["example"]["userOpHash"], wallet::getUserOpHash(op)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.expected;
  // The facts carry shard addresses and no keys, so the example operation is given unsigned.
  EXPECT_FALSE(json["example"]["userOp"].contains("signature"));
}

TEST(exit_kit, text_for_people_names_the_same_facts) {
  Kit kit;
  // Cut before the marker, so a value found only in the JSON part cannot satisfy the search.
  const std::string people = kit.text.substr(0, kit.text.find(kExitKitJsonMarker));
  const auto op = exitKitExample(kit.facts);
  // From callData come the selector (0x and eight digits) and the fifth 32-byte word after it, 64
  // digits from offset 10 + 256 = 266.
  for (const std::string& fact :
       {kit.facts.walletAddress, kit.facts.codeHash, kit.a.address(), kit.b.address(),
        kit.c.address(), std::string("chain id 4663"), op.callData.substr(0, 10),
        op.callData.substr(10 + 64 * 4, 64), wallet::getUserOpHash(op),
        std::string("getNonce(address sender, uint192 key)")})
    EXPECT_NE(people.find(fact), std::string::npos) << fact;
  EXPECT_EQ(people.find('{'), std::string::npos) << "a placeholder left unfilled";
}

TEST(exit_kit, bad_addresses_are_refused) {
  Kit kit;
  // One byte where an address has twenty. Kit has already rendered its text with the good
  // recipient, so only the call below can throw.
  kit.facts.exampleRecipient = "0x12";
  EXPECT_THROW(exitKitText(kit.facts), wallet::WalletError);
}

}  // namespace
}  // namespace varkesto::state
