// Amount, uint256 and quantity texts: only WalletError escapes, and every accepted value
// writes and reads back the same.
#include "tests/fuzz/fuzz_input.hpp"
#include "wallet/units.hpp"
#include "wallet/wallet_error.hpp"

// Reads the whole input as text with three parsers and sends each accepted value through its
// formatter and back. Values are compared, not texts, so the input need not be spelled the way the
// formatter writes it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varkesto::wallet;
  using varkesto::fuzz::broken;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (unsigned decimals : {0u, 6u, 18u}) {
    // Inside the loop, so a text refused at one precision is still tried at the others.
    try {
      BigInt value = parseUnits(text, decimals);
      if (parseUnits(formatUnits(value, decimals), decimals) != value)
        broken("units do not read back");
    } catch (const WalletError&) {
    }
  }
  try {
    Uint256 value = parseUint256(text);
    if (parseUint256(toDecimal(BigInt(value))) != value) broken("uint256 does not read back");
  } catch (const WalletError&) {
  }
  try {
    Uint256 value = parseQuantity(text);
    if (parseQuantity(toQuantity(value)) != value) broken("quantity does not read back");
  } catch (const WalletError&) {
  }
  return 0;
}
