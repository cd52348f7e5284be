#include "chain/direct_sender.hpp"

#include <algorithm>

#include "chain/chain_reader.hpp"
#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/exit_call_data.hpp"
#include "wallet/hex.hpp"
#include "wallet/keccak.hpp"
#include "wallet/pre_verification_gas.hpp"
#include "wallet/user_op_fees.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::chain {
namespace {

// How far a filled fee may lie above the gas price feed. Wallets commonly cap the fee at twice
// the base fee plus the tip, and the feed's value may be up to 30 s old; three times leaves room
// for both, while a node asking a hundred times the network's price is refused.
constexpr double kFillFeeFactor = 3;

bool reverts(const ChainError& e) {
  std::string_view text = e.what();
  return (e.kind() == ChainError::Kind::Rpc && e.code() == 3) ||
         text.find("execution reverted") != std::string_view::npos ||
         text.find("gas required exceeds allowance") != std::string_view::npos;
}

std::optional<wallet::Uint256> quantityMember(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  try {
    return wallet::parseQuantity(it->get<std::string>());
  } catch (const wallet::WalletError&) {
    return std::nullopt;
  }
}

[[noreturn]] void refuseFill(const std::string& why) {
  throw ChainError(ChainError::Kind::Invalid, "Refused the node's filled transaction: " + why);
}

// What the node filled must be the transfer we asked for: we sign our own recipient, value and
// data, so a node naming others is not one to take fees or a nonce from. Absent members are no
// difference (nodes differ in what they echo).
void checkFillMatches(const Json& filled, const Transaction& tx, const std::string& from) {
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = filled.find(name);
    if (it == filled.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) refuseFill(std::string("its \"") + name + "\" is not a text");
    return wallet::lowerCase(it->get<std::string>());
  };
  if (auto sender = text("from"); sender && *sender != wallet::lowerCase(from))
    refuseFill("it is sent from " + *sender + ", not from the device key " + from + ".");
  if (auto to = text("to"); to && *to != wallet::lowerCase(tx.to))
    refuseFill("its recipient " + *to + " is not the transfer's " + tx.to + ".");
  if (filled.contains("value") && quantityMember(filled, "value") != tx.value)
    refuseFill("its value is not the transfer's " + wallet::toQuantity(tx.value) + " wei.");
  const std::string data = wallet::lowerCase(wallet::bytesToHex(tx.data));
  for (const char* name : {"input", "data"})
    if (auto given = text(name); given && *given != data && !(*given == "0x" && tx.data.empty()))
      refuseFill("its data is not the transfer's.");
}

// The highest fee a fill may name against a gas price of `feedWei`.
double feeBound(double feedWei) {
  return kFillFeeFactor * std::max(feedWei, 1.0);
}

// A fee far above the network's gas price is a node spending the device key's ETH.
void checkFee(const char* name, const wallet::Uint256& fee, std::optional<double> feedWei) {
  if (!feedWei) return;
  if (fee.convert_to<double>() > feeBound(*feedWei))
    refuseFill("its " + std::string(name) + " of " + wallet::toQuantity(fee) +
               " wei is more than " + std::to_string(static_cast<int>(kFillFeeFactor)) +
               " times the network gas price.");
}

// The highest fee the fill names (0 when none).
double highestFillFee(const Json& result) {
  const Json& filled = result.is_object() && result.contains("tx") ? result["tx"] : result;
  double highest = 0;
  if (!filled.is_object()) return highest;
  for (const char* name : {"maxFeePerGas", "maxPriorityFeePerGas", "gasPrice"}) {
    try {
      if (auto fee = quantityMember(filled, name))
        highest = std::max(highest, fee->convert_to<double>());
    } catch (const std::exception&) {
      // Not a quantity: filledTransaction says so.
    }
  }
  return highest;
}

// The node's filled transaction, when it has every field we sign; it comes either bare or, as
// geth and anvil answer, as {"raw": ..., "tx": {...}}. A fill for another chain, sender or
// transfer, or with a fee far above the gas price feed's, is refused (ChainError Invalid).
std::optional<Transaction> filledTransaction(const Json& result, Transaction tx,
                                             const std::string& from,
                                             std::optional<double> feedWei) {
  const Json& filled = result.is_object() && result.contains("tx") ? result["tx"] : result;
  if (!filled.is_object()) return std::nullopt;
  auto chainId = quantityMember(filled, "chainId");
  auto nonce = quantityMember(filled, "nonce");
  auto gas = quantityMember(filled, "gas");
  auto type = quantityMember(filled, "type");
  auto maxFee = quantityMember(filled, "maxFeePerGas");
  auto priority = quantityMember(filled, "maxPriorityFeePerGas");
  auto gasPrice = quantityMember(filled, "gasPrice");
  if (!chainId || !nonce || !gas) return std::nullopt;
  if (*chainId != wallet::kChainId)
    refuseFill("it is for chain id " + chainId->str() + ", not " +
               std::to_string(wallet::kChainId) + ".");
  checkFillMatches(filled, tx, from);
  tx.chainId = wallet::kChainId;
  tx.nonce = *nonce;
  tx.gasLimit = *gas;
  bool eip1559 = type ? *type == 2 : maxFee.has_value();
  if (eip1559) {
    if (!maxFee || !priority) return std::nullopt;
    checkFee("maxFeePerGas", *maxFee, feedWei);
    checkFee("maxPriorityFeePerGas", *priority, feedWei);
    tx.type = Transaction::Type::Eip1559;
    tx.maxFeePerGas = raisedFee(*maxFee);
    tx.maxPriorityFeePerGas = *priority;
  } else {
    if (!gasPrice) return std::nullopt;
    checkFee("gasPrice", *gasPrice, feedWei);
    tx.type = Transaction::Type::Legacy;
    tx.gasPrice = raisedFee(*gasPrice);
  }
  return tx;
}

}  // namespace

wallet::Uint256 raisedFee(const wallet::Uint256& fee) {
  return fee * 12 / 10;
}

DirectSender::DirectSender(const wallet::PrivateKey& deviceKey, RpcTransport& transport,
                           std::optional<double> feedGasPriceWei)
    : key_(deviceKey),
      address_(wallet::addressOf(deviceKey)),
      transport_(transport),
      feedGasPriceWei_(feedGasPriceWei) {}

platform::Task<std::string> DirectSender::sendTransaction(std::string to, wallet::Uint256 value) {
  co_return co_await broadcast(co_await signTransfer(std::move(to), std::move(value)));
}

platform::Task<std::string> DirectSender::writeContractTransfer(std::string contract,
                                                                std::string to,
                                                                wallet::Uint256 amount) {
  co_return co_await broadcast(
      co_await signContractTransfer(std::move(contract), std::move(to), std::move(amount)));
}

platform::Task<SignedTransaction> DirectSender::signTransfer(std::string to,
                                                             wallet::Uint256 value) {
  requireAddress(to);
  co_return co_await sign(std::move(to), std::move(value), {});
}

platform::Task<SignedTransaction> DirectSender::signContractTransfer(std::string contract,
                                                                     std::string to,
                                                                     wallet::Uint256 amount) {
  requireAddress(contract);
  std::string data = wallet::encodeFunctionCall(wallet::abi::transfer, {to, amount});
  co_return co_await sign(std::move(contract), 0, wallet::hexToBytes(data));
}

platform::Task<SignedTransaction> DirectSender::sign(std::string to, wallet::Uint256 value,
                                                     wallet::Bytes data) {
  Transaction tx = co_await prepare(std::move(to), std::move(value), std::move(data));
  std::string raw = wallet::bytesToHex(signTransaction(tx, key_));
  std::string hash = wallet::keccak256Hex(raw);
  co_return SignedTransaction{
      .raw = std::move(raw), .hash = std::move(hash), .from = address_, .nonce = tx.nonce};
}

platform::Task<std::string> DirectSender::broadcast(SignedTransaction transaction) {
  Json params = Json::array({transaction.raw});
  RpcResult answer = co_await transport_.request("eth_sendRawTransaction", std::move(params));
  if (!answer.result.is_string())
    throw ChainError(ChainError::Kind::Invalid,
                     "The node accepted the transaction without a hash: " + answer.result.dump() +
                         " Request body: " + answer.request);
  co_return answer.result.get<std::string>();
}

platform::Task<Transaction> DirectSender::prepare(std::string to, wallet::Uint256 value,
                                                  wallet::Bytes data) {
  Transaction tx{.to = to, .value = value, .data = data};
  Json call;
  if (!data.empty()) call["data"] = wallet::bytesToHex(data);
  call["from"] = address_;
  call["to"] = to;
  if (data.empty()) call["value"] = wallet::toQuantity(value);

  // 1. The node fills the transaction, if it can.
  std::optional<Json> filled;
  try {
    Json params = Json::array({call});
    filled = (co_await transport_.request("eth_fillTransaction", std::move(params))).result;
  } catch (const ChainError& e) {
    if (reverts(e)) throw;
  }
  if (filled) {
    std::optional<double> reference = feedGasPriceWei_;
    if (reference && highestFillFee(*filled) > feeBound(*reference)) {
      // The feed may be half a minute old while the base fee rose: the gas price now decides.
      try {
        reference = std::max(
            *reference,
            quantityResult(co_await transport_.request("eth_gasPrice")).convert_to<double>());
      } catch (const std::exception&) {
        // No fresh price: the feed's stands.
      }
    }
    if (auto ready = filledTransaction(*filled, tx, address_, reference)) co_return *ready;
  }

  // 2.-6. Step by step: nonce, chain id, type from the latest block, fees, gas.
  Json nonceParams = Json::array({address_, "pending"});
  tx.nonce = quantityResult(
      co_await transport_.request("eth_getTransactionCount", std::move(nonceParams)));
  tx.chainId = wallet::kChainId;
  Json blockParams = Json::array({"latest", false});
  RpcResult block = co_await transport_.request("eth_getBlockByNumber", std::move(blockParams));
  auto baseFee =
      block.result.is_object() ? quantityMember(block.result, "baseFeePerGas") : std::nullopt;
  Json estimate;
  if (!data.empty()) estimate["data"] = call["data"];
  estimate["from"] = address_;
  if (baseFee) {
    tx.type = Transaction::Type::Eip1559;
    std::optional<wallet::Uint256> priority;
    try {
      priority = quantityResult(co_await transport_.request("eth_maxPriorityFeePerGas"));
    } catch (const ChainError&) {
      // A node without the method: what the gas price offers above the base fee.
    }
    if (!priority) {
      wallet::Uint256 gasPrice = quantityResult(co_await transport_.request("eth_gasPrice"));
      priority = gasPrice > *baseFee ? gasPrice - *baseFee : wallet::Uint256(0);
    }
    tx.maxPriorityFeePerGas = *priority;
    tx.maxFeePerGas = raisedFee(*baseFee) + tx.maxPriorityFeePerGas;
    estimate["maxFeePerGas"] = wallet::toQuantity(tx.maxFeePerGas);
    estimate["maxPriorityFeePerGas"] = wallet::toQuantity(tx.maxPriorityFeePerGas);
  } else {
    tx.type = Transaction::Type::Legacy;
    tx.gasPrice = raisedFee(quantityResult(co_await transport_.request("eth_gasPrice")));
    estimate["gasPrice"] = wallet::toQuantity(tx.gasPrice);
  }
  estimate["nonce"] = wallet::toQuantity(tx.nonce);
  estimate["to"] = to;
  if (data.empty()) estimate["value"] = wallet::toQuantity(value);
  Json estimateParams = Json::array({estimate});
  tx.gasLimit =
      quantityResult(co_await transport_.request("eth_estimateGas", std::move(estimateParams)));
  co_return tx;
}

// handleOps from the device key.

namespace {

// The gas limit over the estimate: the 63/64 rule at each call depth and state that moved
// between the estimate and the block. Only the gas used is paid.
wallet::Uint256 withMargin(const wallet::Uint256& estimate) {
  return estimate + estimate / 4;
}

std::string weiText(const wallet::Uint256& wei) {
  return wei.str() + " wei";
}

}  // namespace

UnfundedDeviceKey::UnfundedDeviceKey(std::string address, wallet::Uint256 neededWei,
                                     wallet::Uint256 heldWei)
    : ChainError(Kind::Invalid, "The device key " + address + " holds " + weiText(heldWei) +
                                    "; sending the transaction needs up to " + weiText(neededWei) +
                                    ". Send ETH to " + address + " and try again."),
      address_(std::move(address)),
      needed_(std::move(neededWei)),
      held_(std::move(heldWei)) {}

platform::Task<std::string> DirectSender::sendHandleOps(std::string entryPoint,
                                                        wallet::UserOperation op) {
  SignedTransaction signedOps = co_await signHandleOps(std::move(entryPoint), std::move(op));
  co_return co_await broadcast(std::move(signedOps));
}

platform::Task<SignedTransaction> DirectSender::signHandleOps(std::string entryPoint,
                                                              wallet::UserOperation op) {
  requireAddress(entryPoint);
  const std::string data = wallet::encodeHandleOpsCallData(op, address_);
  ChainReader reader(transport_);
  const wallet::Uint256 held = co_await reader.getBalance(address_);
  // The estimate names no fee, so the node does not refuse it for the device key's balance;
  // the balance is compared below with what the limit may cost.
  Json call;
  call["data"] = data;
  call["from"] = address_;
  call["to"] = entryPoint;
  Json estimateParams = Json::array({call});
  Transaction tx{.type = Transaction::Type::Eip1559,
                 .chainId = wallet::kChainId,
                 .maxFeePerGas = op.maxFeePerGas,
                 .maxPriorityFeePerGas = op.maxPriorityFeePerGas,
                 .to = entryPoint,
                 .data = wallet::hexToBytes(data)};
  tx.gasLimit = withMargin(
      quantityResult(co_await transport_.request("eth_estimateGas", std::move(estimateParams))));
  const wallet::Uint256 needed = tx.gasLimit * tx.maxFeePerGas;
  if (held < needed) throw UnfundedDeviceKey(address_, needed, held);
  Json nonceParams = Json::array({address_, "pending"});
  tx.nonce = quantityResult(
      co_await transport_.request("eth_getTransactionCount", std::move(nonceParams)));

  std::string raw = wallet::bytesToHex(signTransaction(tx, key_));
  std::string hash = wallet::keccak256Hex(raw);
  co_return SignedTransaction{.raw = std::move(raw),
                              .hash = std::move(hash),
                              .from = address_,
                              .nonce = tx.nonce,
                              .maxCostWei = needed};
}

platform::Task<wallet::UserOperation> withHandleOpsGas(RpcTransport& transport,
                                                       std::string entryPoint,
                                                       wallet::UserOperation op) {
  ChainReader reader(transport);
  op.callGasLimit = co_await reader.estimateAccountCallGas(entryPoint, op.sender, op.callData);
  const wallet::UserOpFees fees = wallet::userOpFees(co_await reader.getNetworkFees());
  op.maxFeePerGas = fees.maxFeePerGas;
  op.maxPriorityFeePerGas = fees.maxPriorityFeePerGas;
  op.preVerificationGas = wallet::chosenPreVerificationGas(op);
  co_return op;
}

}  // namespace varkesto::chain
