// The wallet core's subcommands.
#include <algorithm>
#include <charconv>

#include "devstack/devtool/command.hpp"
#include "wallet/address.hpp"
#include "wallet/keccak.hpp"
#include "wallet/shard_key.hpp"
#include "wallet/threshold_wallet.hpp"
#include "wallet/units.hpp"
#include "wallet/user_operation.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::devtool {
namespace {

using namespace varkesto::wallet;

// Parses the whole text as one decimal T with std::from_chars, which skips no leading space and
// takes no plus sign. Both checks are needed: the error code catches empty text and values too
// large for T, the end pointer catches a tail, as in 12x, where parsing stops at the x.
template <class T>
T number(const std::string& text, const char* what) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    throw WalletError(std::string("Invalid ") + what + ": " + text);
  return value;
}

// The cap is the largest uint8, the type that ERC-20 decimals() returns: 255 passes, while 256
// fits an unsigned and is refused here.
unsigned decimals(const std::string& text) {
  auto d = number<unsigned>(text, "decimals");
  if (d > 255) throw WalletError("Invalid decimals: " + text);
  return d;
}

// The minus sign comes off before the digit check, so decimalToBigInt gets digits only, and the
// sign is put back last. A lone minus leaves no digits and throws; -0 gives 0.
BigInt signedInteger(const std::string& text) {
  std::string_view digits = text;
  const bool negative = digits.starts_with("-");
  if (negative) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw WalletError("Invalid integer: " + text);
  BigInt value = decimalToBigInt(digits);
  return negative ? BigInt(-value) : value;
}

std::string userOpHash(const Args& a) {
  nlohmann::ordered_json wire;
  try {
    wire = nlohmann::ordered_json::parse(a[0]);
  } catch (const nlohmann::json::parse_error& e) {
    throw WalletError(std::string("Invalid user operation JSON: ") + e.what());
  }
  auto op = fillUserOpDefaults(fromWireUserOp(wire));
  // The optional arguments are positional, so a chain id can be given only after an entry point.
  std::string entryPoint = a.size() > 1 ? a[1] : std::string(kEntryPointV06);
  std::uint64_t chainId = a.size() > 2 ? number<std::uint64_t>(a[2], "chain id") : kChainId;
  return getUserOpHash(op, entryPoint, chainId);
}

// main checks the argument count against the two numbers of each entry before it calls run, so
// these handlers index their arguments unchecked. Raising a maximum means testing a.size(), as
// userOpHash does.
const Registration walletCommands({
    {"keccak", "HEX", 1, 1, [](const Args& a) { return keccak256Hex(a[0]); }},
    {"address", "PRIVATE_KEY", 1, 1, [](const Args& a) { return privateKeyToAddress(a[0]); }},
    {"checksum", "ADDRESS", 1, 1, [](const Args& a) { return checksumAddress(a[0]); }},
    {"is-address", "TEXT", 1, 1,
     [](const Args& a) { return std::string(isAddress(a[0]) ? "true" : "false"); }},
    {"sign-hash", "PRIVATE_KEY HASH", 2, 2,
     [](const Args& a) { return ShardKey::fromPrivateKey(a[0]).signHash(a[1]); }},
    {"combine", "SIG_A SIG_B", 2, 2,
     [](const Args& a) { return ThresholdWallet::combineSignatures(a[0], a[1]); }},
    {"transfer-calldata", "ASSET TO AMOUNT", 3, 3,
     [](const Args& a) { return encodeTransferCallData(a[0], a[1], parseUint256(a[2])); }},
    {"rotate-calldata", "NEW_SHARD_A", 1, 1,
     [](const Args& a) { return encodeRotateShardACallData(a[0]); }},
    {"userop-hash", "USEROP_JSON [ENTRY_POINT [CHAIN_ID]]", 1, 3, userOpHash},
    {"parse-units", "TEXT DECIMALS", 2, 2,
     [](const Args& a) { return toDecimal(parseUnits(a[0], decimals(a[1]))); }},
    {"format-units", "INTEGER DECIMALS", 2, 2,
     [](const Args& a) { return formatUnits(signedInteger(a[0]), decimals(a[1])); }},
});

}  // namespace
}  // namespace varkesto::devtool
