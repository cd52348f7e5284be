/*
 * Compares the hex of the RLP encoder's output with known encodings: strings and integers first,
 * then flat, nested and long lists. encodeList takes items that are already encoded and puts a
 * length header before them, so inner values are encoded first.
 */
#include "chain/rlp.hpp"

#include <string>

#include <gtest/gtest.h>

namespace varkesto::chain {
namespace {

using wallet::Bytes;

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
std::string hex(const Bytes& b) {
  return wallet::bytesToHex(b);
}

// Examples of the RLP page of the Ethereum wiki (ethereum.org, "Recursive-length prefix").
TEST(rlp, encodes_the_published_examples) {
  struct Case {
    const char* name;
    Bytes encoded;
    std::string expected;
  };
  const std::string lorem = "Lorem ipsum dolor sit amet, consectetur adipisicing elit";
  Bytes loremHex = text(lorem);
  // Up to 55 bytes the header is 0x80 plus the length: 0x83 for dog, 0xa0 for 32 bytes. A byte
  // below 0x80 stands for itself, so 0x80 is the first to need a header. Integer 0 has no bytes
  // and gives 0x80, unlike the byte 0x00.
  const Case cases[] = {
      {"dog", rlp::encodeBytes(text("dog")), "0x83646f67"},
      {"[cat, dog]",
       rlp::encodeList(
           std::vector<Bytes>{rlp::encodeBytes(text("cat")), rlp::encodeBytes(text("dog"))}),
       "0xc88363617483646f67"},
      {"empty string", rlp::encodeBytes({}), "0x80"},
      {"empty list", rlp::encodeList({}), "0xc0"},
      {"integer 0", rlp::encodeUint(0), "0x80"},
      {"byte 0x00", rlp::encodeBytes(Bytes{0x00}), "0x00"},
      {"byte 0x0f", rlp::encodeBytes(Bytes{0x0f}), "0x0f"},
      {"byte 0x80", rlp::encodeBytes(Bytes{0x80}), "0x8180"},
      {"integer 15", rlp::encodeUint(15), "0x0f"},
      {"integer 1024", rlp::encodeUint(1024), "0x820400"},
      {"56-byte string", rlp::encodeBytes(loremHex), "0xb838" + hex(loremHex).substr(2)},
      {"2^256 - 1", rlp::encodeUint(~wallet::Uint256(0)), "0xa0" + std::string(64, 'f')},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(c.encoded), c.expected) << c.name;
}

TEST(rlp, encodes_nested_and_long_lists) {
  // The set-theoretical representation of three: [ [], [[]], [ [], [[]] ] ].
  Bytes empty = rlp::encodeList({});
  Bytes one = rlp::encodeList(std::vector<Bytes>{empty});
  Bytes two = rlp::encodeList(std::vector<Bytes>{empty, one});
  // The items take 1, 2 and 4 bytes, so the header is 0xc0 + 7.
  EXPECT_EQ(hex(rlp::encodeList(std::vector<Bytes>{empty, one, two})), "0xc7c0c1c0c3c0c1c0");
  // 56 bytes of payload take the long form: 0xf8, then the length.
  std::vector<Bytes> items(28, rlp::encodeBytes(text("a")));
  // Each item is now a finished 3-byte encoding, so 19 of them make a payload of 57 bytes.
  for (auto& item : items) item = Bytes{0x82, 'a', 'b'};
  Bytes list = rlp::encodeList(std::vector<Bytes>(items.begin(), items.begin() + 19));
  ASSERT_EQ(list.size(), 2u + 57u);
  EXPECT_EQ(list[0], 0xf8);
  EXPECT_EQ(list[1], 57);
}

}  // namespace
}  // namespace varkesto::chain
