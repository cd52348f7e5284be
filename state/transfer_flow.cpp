// Sending ETH or USDG: the form check, the fee preview and the signed user operation, with the
// direct transaction as the fallback when the bundler is not there.
#include <cctype>
#include <cmath>
#include <cstdio>

#include "chain/chain_error.hpp"
#include "chain/direct_sender.hpp"
#include "state/display_format.hpp"
#include "state/error_text.hpp"
#include "state/history_list.hpp"
#include "state/wallet_controller.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/units.hpp"
#include "wallet/user_operation.hpp"

namespace varkesto::state {
namespace {

constexpr double kFallbackGwei = 1.06;
constexpr double kFallbackEthPrice = 2469.86;

unsigned decimalsOf(const std::string& asset) {
  return asset == "ETH" ? 18 : 6;
}

// The typed amount in the asset's smallest unit, read exactly as the transfer reads it; fails
// with the conversion's own text.
wallet::BigInt convertAmount(const std::string& amount, const std::string& asset) {
  return wallet::parseUnits(amount, decimalsOf(asset));
}

// The amount as the user reads it: the typed text, unless the asset's decimals round it; then
// the amount the operation moves.
std::string sentAmountText(const std::string& typed, const wallet::BigInt& units,
                           unsigned decimals) {
  std::string exact = wallet::formatUnits(units, decimals);
  try {
    constexpr unsigned kWide = 80;
    if (wallet::formatUnits(wallet::parseUnits(typed, kWide), kWide) == exact) return typed;
  } catch (const std::exception&) {
  }
  return exact;
}

std::string lowerCase(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What the estimate's failure tells: the node's refusal is a revert, anything else leaves the
// outcome unknown.
Json failedSimulation(const std::exception& e) {
  auto* chain = dynamic_cast<const chain::ChainError*>(&e);
  if (chain && chain->kind() == chain::ChainError::Kind::Rpc)
    return {{"title", "Transfer Would Revert"},
            {"message", "The network says this transfer would revert: " + nodeReason(e.what())}};
  if (chain && chain->kind() != chain::ChainError::Kind::Invalid)
    return {{"title", "Not Simulated"},
            {"message",
             "Could not reach the network to simulate this transfer. Its outcome and "
             "fee are not known."}};
  return {{"title", "Not Simulated"},
          {"message",
           "The network's estimate could not be read. Its outcome and fee are not "
           "known."}};
}

}  // namespace

void WalletController::openSend() {
  set("sendStep", "form");
  set("simulation", nullptr);
  set("simulating", false);
  set("transferPreview", nullptr);
  set("sendOpen", true);
}

std::optional<wallet::Uint256> WalletController::checkTransferForm() {
  if (flag("shardAReplaced")) {
    showToast("error", "Device Key Replaced", std::string(kShardAReplacedText));
    return std::nullopt;
  }
  std::string recipient = text("sendRecipient");
  if (!wallet::isAddress(recipient)) {
    showToast("error", "Invalid Address", "Recipient must be a valid 0x-prefixed address.");
    return std::nullopt;
  }
  if (lowerCase(recipient) == wallet::kZeroAddress) {
    showToast("error", "Invalid Address", std::string(kZeroRecipientText));
    return std::nullopt;
  }
  if (wallet_ && lowerCase(recipient) == lowerCase(wallet_->address())) {
    showToast("error", "Invalid Address", std::string(kOwnRecipientText));
    return std::nullopt;
  }
  bool eth = text("selectedAsset") == "ETH";
  std::string asset = eth ? "ETH" : "USDG";
  wallet::BigInt units;
  try {
    units = convertAmount(text("sendAmount"), asset);
  } catch (const std::exception&) {
    showToast("error", "Invalid Amount", std::string(kAmountFormText));
    return std::nullopt;
  }
  if (units <= 0) {
    bool typedZero = !(readNumber(text("sendAmount")) > 0);
    showToast("error", "Invalid Amount",
              typedZero ? "Please enter a transfer amount greater than 0."
                        : smallestUnitText(asset, decimalsOf(asset)));
    return std::nullopt;
  }
  std::string balance = text(eth ? "ethBalance" : "usdgBalance");
  bool covered = true;
  try {
    covered = units <= convertAmount(balance, asset);
  } catch (const std::exception&) {
    covered = false;
  }
  if (!covered) {
    showToast("error", "Insufficient Balance", "Available balance: " + balance + " " + asset);
    return std::nullopt;
  }
  return wallet::toUint256(units);
}

void WalletController::reviewTransfer() {
  if (!wallet_) return;
  auto units = checkTransferForm();
  if (!units) return;
  std::string asset = text("selectedAsset");
  set("transferPreview",
      {{"recipient", wallet::checksumAddress(text("sendRecipient"))},
       {"amount", sentAmountText(text("sendAmount"), wallet::BigInt(*units), decimalsOf(asset))},
       {"typedAmount", text("sendAmount")}});
  set("sendStep", "preview");
  launch(simulateTransfer(text("sendRecipient"), *units, asset), "simulateTransfer");
}

WalletController::Task WalletController::simulateTransfer(std::string recipient,
                                                          wallet::Uint256 units,
                                                          std::string asset) {
  auto epoch = walletEpoch_;
  std::string account = wallet_ ? wallet_->address() : "";
  set("simulating", true);
  set("simulation", nullptr);
  std::string gasText = text("gasPriceGwei");
  Json simulation{{"status", "warning"},
                  {"title", "Not Simulated"},
                  {"gasLimit", nullptr},
                  {"gasPriceGwei", gasText},
                  {"estimatedFeeEth", nullptr},
                  {"estimatedFeeUsd", nullptr},
                  {"message", ""}};
  try {
    wallet::Uint256 gas = asset == "ETH"
                              ? co_await reader_.estimateGas(account, recipient, units)
                              : co_await reader_.estimateTransferGas(
                                    std::string(wallet::kUsdgAddress), recipient, units, account);
    double g = readNumber(gasText);
    if (std::isnan(g) || g == 0) g = kFallbackGwei;
    double fee = gas.convert_to<double>() * g * 0.000000001;
    double price = feeds_.ethPriceUsd();
    if (std::isnan(price) || price == 0) price = kFallbackEthPrice;
    simulation.update(
        {{"status", "success"},
         {"title", "Simulation Passed"},
         {"gasLimit", gas.str()},
         {"estimatedFeeEth", fixedText(fee, 6)},
         {"estimatedFeeUsd", fixedText(fee * price, 4)},
         {"message", "Simulation passed. Contract call verified with zero reverts."}});
  } catch (const std::exception& e) {
    // The preview says what is known; nothing stands in for the estimate.
    simulation.update(failedSimulation(e));
  }
  if (epoch == walletEpoch_) set("simulation", std::move(simulation));
  set("simulating", false);
}

WalletController::Task WalletController::confirmTransfer() {
  if (!wallet_) co_return;
  auto checked = checkTransferForm();
  if (!checked) co_return;
  set("busy", true);
  auto wallet = *wallet_;
  auto epoch = walletEpoch_;
  std::string recipient = text("sendRecipient"), asset = text("selectedAsset");
  auto units = *checked;
  // The record and the toast name the amount the operation moves, not the typed text.
  std::string amount = sentAmountText(text("sendAmount"), wallet::BigInt(units), decimalsOf(asset));
  auto before = transactions_;
  std::optional<std::string> failure;
  std::string friendly;
  bool direct = false;
  try {
    // Each user operation needs the account's next EntryPoint nonce; a fixed 0 would make every
    // transfer after the first fail with "AA25 invalid account nonce".
    auto nonce = co_await accountNonce(wallet.address(), wallet.entryPointAddress());
    auto op = wallet.buildTransferUserOp(
        {.to = recipient, .amount = units, .asset = asset, .nonce = nonce});
    auto hash = wallet::getUserOpHash(op, wallet.entryPointAddress(), wallet.chainId());
    op.signature = co_await wallet.signUserOp(hash);
    std::optional<std::string> result;
    try {
      wallet::SubmitRequest submit{
          .userOp = op, .entryPoint = wallet.entryPointAddress(), .apiUrl = wallet.apiUrl()};
      auto answer = co_await wallet::submitUserOp(std::move(submit), settings_.walletServiceUrl);
      auto it = answer.find("userOpHash");
      if (it != answer.end() && it->is_string()) result = it->get<std::string>();
    } catch (const std::exception& e) {
      if (!isBundlerUnavailable(e.what())) throw;
      direct = true;
    }
    if (direct) {
      auto key = wallet::PrivateKey::fromHex(wallet.shardA().privateKey().reveal());
      chain::DirectSender sender(key, transport_);
      if (asset == "ETH")
        result = co_await sender.sendTransaction(recipient, units);
      else
        result = co_await sender.writeContractTransfer(std::string(wallet::kUsdgAddress), recipient,
                                                       units);
    }
    // Accepted: from here on nothing may fail but the history write.
    if (epoch == walletEpoch_) {
      std::int64_t recordedAt = now();
      setTransactions(recordTransfer(store_, wallet.address(),
                                     {.id = "tx-" + std::to_string(recordedAt),
                                      .hash = result,
                                      .counterparty = recipient,
                                      .amount = amount,
                                      .asset = asset,
                                      .timestamp = now()},
                                     before));
    }
    showToast("success", "Transfer Complete",
              "Sent " + amount + " " + asset + " to " + shortenAddress(recipient));
    set("sendAmount", "");
    set("sendRecipient", "");
    set("sendStep", "form");
    set("simulation", nullptr);
    set("transferPreview", nullptr);
    set("sendOpen", false);
    std::string address = wallet.address();
    timers_.after(std::chrono::milliseconds(2500), [this, address, epoch] {
      if (epoch == walletEpoch_) launch(refreshBalances(address), "refreshBalances");
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Send transaction error: %s\n", e.what());
    failure = e.what();
    friendly = friendlyErrorMessage(e);
  }
  if (failure) {
    // A refused signature with this computer's key no longer an owner: a recovery elsewhere.
    if (isSignatureRefusal(*failure) && epoch == walletEpoch_) {
      co_await checkShardAOwner(wallet.address(), wallet.shardA().address());
      if (flag("shardAReplaced")) friendly = kShardAReplacedText;
    }
    if (direct && failure->find("insufficient funds") != std::string::npos)
      friendly = kDeviceKeyUnfundedText;
    showToast("error", "Transfer Failed", friendly);
  }
  set("busy", false);
}

}  // namespace varkesto::state
