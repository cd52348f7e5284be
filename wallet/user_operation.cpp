/*
 * Builds the account's call data, fills and hashes user operations, converts them to and from
 * JSON, and submits them to the wallet service. A PartialUserOp becomes complete in
 * fillUserOpDefaults, getUserOpHash gives the text to sign, and submitUserOp sends the result
 * through toWireUserOp. The hash leaves out the signature but covers the other fields, so those
 * must be final before signing.
 */
#include "wallet/user_operation.hpp"

#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/keccak.hpp"
#include "wallet/service_contract.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

Bytes hashOfBytes(std::string_view hex) {
  // Variable-length fields enter the operation hash as 32-byte digests, so each fills one fixed
  // ABI word. Empty text skips hexToBytes and is hashed as zero bytes.
  auto hash = keccak256(hex.empty() ? Bytes{} : hexToBytes(hex));
  return Bytes(hash.begin(), hash.end());
}

}  // namespace

std::string encodeTransferCallData(std::string_view asset, std::string_view to,
                                   const Uint256& amount) {
  if (asset == "ETH") return encodeFunctionCall(abi::execute, {std::string(to), amount, Bytes{}});
  // For the token, the account calls the USDG contract with 0 ETH; recipient and amount sit in the
  // inner transfer call.
  Bytes tokenCall = hexToBytes(encodeFunctionCall(abi::transfer, {std::string(to), amount}));
  return encodeFunctionCall(abi::execute,
                            {std::string(kUsdgAddress), Uint256(0), std::move(tokenCall)});
}

std::string encodeRotateShardACallData(std::string_view newShardA) {
  return encodeFunctionCall(abi::rotateShardA, {std::string(newShardA)});
}

UserOperation fillUserOpDefaults(const PartialUserOp& p) {
  UserOperation op;
  op.sender = p.sender;
  op.callData = p.callData;
  // Each test asks whether a value was given, not whether it is non-zero: an explicit 0 replaces
  // the default.
  if (p.nonce) op.nonce = *p.nonce;
  if (p.initCode) op.initCode = *p.initCode;
  if (p.callGasLimit) op.callGasLimit = *p.callGasLimit;
  if (p.verificationGasLimit) op.verificationGasLimit = *p.verificationGasLimit;
  if (p.preVerificationGas) op.preVerificationGas = *p.preVerificationGas;
  if (p.maxFeePerGas) op.maxFeePerGas = *p.maxFeePerGas;
  if (p.maxPriorityFeePerGas) op.maxPriorityFeePerGas = *p.maxPriorityFeePerGas;
  if (p.paymasterAndData) op.paymasterAndData = *p.paymasterAndData;
  return op;
}

std::string getUserOpHash(const UserOperation& op, std::string_view entryPoint,
                          std::uint64_t chainId) {
  using T = AbiType;
  // Ten static words, 320 bytes, in an order that signers and EntryPoint must agree on; swapping
  // two fields of one type would still encode but change the hash.
  Bytes inner =
      abiEncode({T::Address, T::Uint256, T::Bytes32, T::Bytes32, T::Uint256, T::Uint256, T::Uint256,
                 T::Uint256, T::Uint256, T::Bytes32},
                {op.sender, op.nonce, hashOfBytes(op.initCode), hashOfBytes(op.callData),
                 op.callGasLimit, op.verificationGasLimit, op.preVerificationGas, op.maxFeePerGas,
                 op.maxPriorityFeePerGas, hashOfBytes(op.paymasterAndData)});
  auto innerHash = keccak256(inner);
  // Binds the digest to one entry point and chain, so the same operation has a different hash
  // under another chain id.
  Bytes outer = abiEncode(
      {T::Bytes32, T::Address, T::Uint256},
      {Bytes(innerHash.begin(), innerHash.end()), std::string(entryPoint), Uint256(chainId)});
  return bytesToHex(keccak256(outer));
}

nlohmann::ordered_json toWireUserOp(const UserOperation& op) {
  nlohmann::ordered_json wire;
  wire["sender"] = op.sender;
  wire["nonce"] = toQuantity(op.nonce);
  wire["initCode"] = op.initCode;
  wire["callData"] = op.callData;
  wire["callGasLimit"] = toQuantity(op.callGasLimit);
  wire["verificationGasLimit"] = toQuantity(op.verificationGasLimit);
  wire["preVerificationGas"] = toQuantity(op.preVerificationGas);
  wire["maxFeePerGas"] = toQuantity(op.maxFeePerGas);
  wire["maxPriorityFeePerGas"] = toQuantity(op.maxPriorityFeePerGas);
  wire["paymasterAndData"] = op.paymasterAndData;
  if (op.signature) wire["signature"] = *op.signature;
  return wire;
}

PartialUserOp fromWireUserOp(const nlohmann::ordered_json& wire) {
  if (!wire.is_object()) throw WalletError("Invalid user operation: not a JSON object");
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = wire.find(name);
    // Absent and null both mean not given, so fillUserOpDefaults can later apply its default.
    if (it == wire.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
      throw WalletError(std::string("Invalid user operation: ") + name + " is not a text");
    return it->get<std::string>();
  };
  auto quantity = [&](const char* name) -> std::optional<Uint256> {
    auto t = text(name);
    if (!t) return std::nullopt;
    try {
      // parseQuantity's own error shows only the text; the rethrow names the member it came from.
      return parseQuantity(*t);
    } catch (const WalletError&) {
      throw WalletError(std::string("Invalid user operation: ") + name + " is not a quantity");
    }
  };
  PartialUserOp p;
  // A missing sender gives "" and does not fail here. A signature in the input is not read.
  p.sender = text("sender").value_or("");
  p.callData = text("callData").value_or("0x");
  p.nonce = quantity("nonce");
  p.initCode = text("initCode");
  p.callGasLimit = quantity("callGasLimit");
  p.verificationGasLimit = quantity("verificationGasLimit");
  p.preVerificationGas = quantity("preVerificationGas");
  p.maxFeePerGas = quantity("maxFeePerGas");
  p.maxPriorityFeePerGas = quantity("maxPriorityFeePerGas");
  p.paymasterAndData = text("paymasterAndData");
  return p;
}

platform::Task<nlohmann::ordered_json> submitUserOp(SubmitRequest request, std::string serviceUrl) {
  auto base = service::baseUrl(request.apiUrl, serviceUrl);
  // Has to be the entry point the operation was hashed with, as the signatures cover it.
  std::string entryPoint =
      request.entryPoint.empty() ? std::string(kEntryPointV06) : request.entryPoint;
  auto http = service::bundleUserOp(base, toWireUserOp(request.userOp), entryPoint);
  auto response = co_await platform::fetch(std::move(http));
  co_return service::answer(response, service::kBundlerRejected);
}

Uint256 maxGasCharge(const UserOperation& op) {
  // Uint256 is checked, so an overflow throws instead of wrapping to a small charge. Limits of
  // 100, 200 and 50 at a fee of 2 give 700.
  return (op.callGasLimit + op.verificationGasLimit + op.preVerificationGas) * op.maxFeePerGas;
}

}  // namespace varkesto::wallet
