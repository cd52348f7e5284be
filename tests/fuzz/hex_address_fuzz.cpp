// Hex and address texts: the predicates never throw and agree with the converters, and EIP-55
// forms pass isAddress.
#include "tests/fuzz/fuzz_input.hpp"
#include "wallet/address.hpp"
#include "wallet/hex.hpp"
#include "wallet/wallet_error.hpp"

// Hands the whole input, unsplit, to each converter in turn. A WalletError is an allowed refusal,
// while broken() aborts instead of throwing, so no catch here can swallow a failed check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varkesto::wallet;
  using varkesto::fuzz::broken;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    Bytes bytes = hexToBytes(text);
    if (!isHex(text)) broken("hexToBytes took what isHex refuses");
    // Compares bytes, not texts, so the input's letter case need not survive.
    if (hexToBytes(bytesToHex(bytes)) != bytes) broken("hex does not read back");
  } catch (const WalletError&) {
  }
  try {
    (void)hexToHash32(text);
  } catch (const WalletError&) {
  }
  // Outside any try, so a throw here ends the run.
  const bool valid = isAddress(text);
  try {
    std::string checksummed = checksumAddress(text);
    if (!isAddress(checksummed)) broken("EIP-55 form refused");
    auto bytes = addressBytes(checksummed);
    if (checksumAddress(bytes) != checksummed) broken("address bytes do not read back");
  } catch (const WalletError&) {
    // Also reached when addressBytes refuses the checksummed form. An invalid text that
    // checksumAddress accepts is not reported.
    if (valid) broken("isAddress took what checksumAddress refuses");
  }
  try {
    auto bytes = addressBytes(text);
    // With the catch below, this demands agreement both ways.
    if (!valid) broken("addressBytes took what isAddress refuses");
    (void)bytes;
  } catch (const WalletError&) {
    if (valid) broken("addressBytes refused a valid address");
  }
  return 0;
}
