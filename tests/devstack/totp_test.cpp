/*
 * Checks the TOTP functions with fixed times instead of the real clock. totpCode makes a code for
 * a time, and totpStep goes the other way, giving the 30-second step a code belongs to or nothing
 * if it is refused. Fresh secrets and the pairing URI are checked for their form.
 */
#include "devstack/wallet_service/totp.hpp"

#include <gtest/gtest.h>

#include <set>

namespace varkesto::devstack {
namespace {

// RFC 6238 appendix B, SHA-1 secret "12345678901234567890" (base32 below); the 6-digit code is
// the last six digits of the 8-digit values listed there.
constexpr const char* kRfcSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

TEST(totp, matches_rfc6238_vectors) {
  struct Case {
    std::time_t time;
    const char* code;
  } cases[] = {{59, "287082"},
               {1111111109, "081804"},
               {1111111111, "050471"},
               {1234567890, "005924"},
               {2000000000, "279037"}};
  for (const auto& c : cases) {
    EXPECT_EQ(totpCode(kRfcSecret, c.time), c.code) << c.time;
    // The answer is the step number, not a plain yes: time 59 gives 59 / 30 = 1.
    EXPECT_EQ(totpStep(kRfcSecret, c.code, c.time), c.time / 30) << c.time;
  }
}

TEST(totp, accepts_one_step_of_drift_either_way_and_no_more) {
  // This time is 20 seconds into step 56666666, so moving it by 30 seconds lands exactly one step
  // away.
  const std::time_t now = 1700000000;
  const std::int64_t step = now / 30;
  struct Case {
    std::time_t codeTime;
    std::optional<std::int64_t> step;
  } cases[] = {{now, step},
               {now - 30, step - 1},
               {now + 30, step + 1},
               {now - 60, std::nullopt},
               {now + 60, std::nullopt},
               {now - 3600, std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(totpStep(kRfcSecret, totpCode(kRfcSecret, c.codeTime), now), c.step)
        << c.codeTime - now;
  }
}

TEST(totp, refuses_malformed_codes_and_secrets) {
  const std::time_t now = 1111111111;
  // 050471 is the right code at this time, so each entry is refused for its form alone: length, a
  // letter or a space.
  for (const char* code : {"", "05047", "0504711", "05047a", " 050471", "050471 "}) {
    EXPECT_EQ(totpStep(kRfcSecret, code, now), std::nullopt) << '"' << code << '"';
  }
  // With a bad secret, checking a code quietly answers nothing, while making one throws.
  EXPECT_EQ(totpStep("not base32!", "050471", now), std::nullopt);
  EXPECT_THROW(totpCode("not base32!", now), TotpError);
}

TEST(totp, makes_fresh_base32_secrets_and_an_otpauth_uri) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    std::string secret = generateTotpSecret();
    // 32 base32 characters carry 160 bits, so 20 bytes fit without padding.
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_EQ(secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
    // Making a code proves that the secret decodes.
    EXPECT_EQ(totpCode(secret, 0).size(), 6u);
    seen.insert(secret);
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(totpUri("ABC", "0xAb"),
            "otpauth://totp/VARKESTO:0xAb?secret=ABC&issuer=VARKESTO&algorithm=SHA1&digits=6&"
            "period=30");
}

}  // namespace
}  // namespace varkesto::devstack
