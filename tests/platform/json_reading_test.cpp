/*
 * Puts a table of texts through readJson and tryReadJson: a text within its limits must be read,
 * any other must be refused with a JsonError of the listed kind. The two functions are held to
 * agree, so tryReadJson must give a value exactly where readJson does not throw. A second test
 * copies and writes a value nested as deep as the default limits allow.
 */
#include "platform/json_reading.hpp"

#include <gtest/gtest.h>

namespace varkesto::platform {
namespace {

using Kind = JsonError::Kind;
using namespace std::string_literals;

TEST(json_reading, reads_within_limits_and_refuses_by_the_table) {
  struct Case {
    const char* name;
    // A std::string, not a const char*, since some rows hold NUL bytes; their literals end in s,
    // which keeps the length past the NUL.
    std::string text;
    // An empty {} keeps the defaults, under which 64 levels are read and 65 refused; a row that
    // tests another limit sets just that one.
    JsonLimits limits;
    std::optional<Kind> refusal;  // nullopt: read
    // Left empty, it skips the text comparison, so the row checks only the kind or that the text
    // is read.
    std::string message;          // the refusal's text, or the value written back
  } cases[] = {
      {"plain object", R"({"b":1,"a":[true,null,"x"]})", {}, {}, R"({"b":1,"a":[true,null,"x"]})"},
      {"64 levels", std::string(64, '[') + std::string(64, ']'), {}, {}, ""},
      {"65 levels",
       std::string(65, '[') + std::string(65, ']'),
       {},
       Kind::TooDeep,
       "JSON nested deeper than 64 levels"},
      {"20,000 levels of objects in an error",
       R"({"error":)" + std::string(20000, '{'),
       {},
       Kind::TooDeep,
       "JSON nested deeper than 64 levels"},
      {"brackets inside strings do not nest",
       R"(["[[[[{{{{\"]]]"])",
       {.maxDepth = 1},
       {},
       R"(["[[[[{{{{\"]]]"])"},
      {"too large",
       std::string(11, ' ') + "1",
       {.maxBytes = 10},
       Kind::TooLarge,
       "JSON text exceeds 10 bytes"},
      {"members at the limit", R"({"a":1,"b":2})", {.maxMembers = 2}, {}, R"({"a":1,"b":2})"},
      {"members over the limit",
       R"({"a":1,"b":2,"c":3})",
       {.maxMembers = 2},
       Kind::TooManyMembers,
       "JSON object with more than 2 members"},
      {"array elements are not members", "[1,2,3]", {.maxMembers = 2}, {}, "[1,2,3]"},
      {"1e999", R"({"usd":1e999})", {}, Kind::NumberOutOfRange, "JSON number out of range: 1e999"},
      {"-1e999", "[-1e999]", {}, Kind::NumberOutOfRange, "JSON number out of range: -1e999"},
      {"a big integer reads as a float",
       "123456789012345678901234567890",
       {},
       {},
       "1.2345678901234568e+29"},
      {"no JSON, no quoted key",
       R"({"key":"0xSECRET)",
       {},
       Kind::Malformed,
       "invalid JSON at byte 17: syntax error while parsing value - invalid string: missing "
       "closing quote"},
      {"invalid UTF-8", "\"\xff\"", {}, Kind::Malformed, ""},
      {"empty", "", {}, Kind::Malformed, ""},
      // The parser alone would take a NUL for the end of the text and read "{}".
      {"anything after a NUL",
       "{}\0{\"result\":\"0xSECRET\"}"s,
       {},
       Kind::Malformed,
       "invalid JSON at byte 3: a NUL byte"},
      {"a NUL at the end", "[1]\0"s, {}, Kind::Malformed, ""},
      {"a NUL in a string", "[\"a\0b\"]"s, {}, Kind::Malformed, ""},
      {"an escaped NUL is text", R"(["a\u0000b"])", {}, {}, R"(["a\u0000b"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A text read although a refusal was expected fails at EXPECT_FALSE; one refused although it
    // should be read fails at the ASSERT in the handler.
    try {
      Json value = readJson(c.text, c.limits);
      EXPECT_FALSE(c.refusal);
      if (!c.message.empty()) {
        EXPECT_EQ(value.dump(), c.message);
      }
      EXPECT_TRUE(tryReadJson(c.text, c.limits));
    } catch (const JsonError& e) {
      // Must stop here when no refusal was expected, because the next line dereferences the
      // optional.
      ASSERT_TRUE(c.refusal) << e.what();
      EXPECT_EQ(e.kind(), *c.refusal);
      if (!c.message.empty()) {
        EXPECT_EQ(e.what(), c.message);
      }
      // Two rows plant SECRET in malformed input; the error text must not carry it along.
      EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos);
      EXPECT_FALSE(tryReadJson(c.text, c.limits));
    }
  }
}

TEST(json_reading, a_deep_value_within_the_limit_copies_and_writes) {
  // What the limit protects: values are copied and written recursively.
  Json value = readJson(std::string(64, '[') + "1" + std::string(64, ']'));
  Json copy = value;
  // 64 opening brackets, the digit and 64 closing brackets: 64 + 1 + 64 = 129.
  EXPECT_EQ(copy.dump().size(), 129u);
}

}  // namespace
}  // namespace varkesto::platform
