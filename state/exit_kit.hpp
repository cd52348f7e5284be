#pragma once
// The exit kit: a file that tells the user (and any EVM tool) how to move the funds with Shard A
// and Shard C alone, without the wallet service. It holds addresses and rules, never a key.
// Pure.
#include <cstdint>
#include <string>
#include <string_view>

#include "wallet/constants.hpp"
#include "wallet/uint256.hpp"
#include "wallet/user_op_fees.hpp"
#include "wallet/user_operation.hpp"

namespace varkesto::state {

/// The line between the text for people and the JSON for programs; the JSON runs to the end.
inline constexpr std::string_view kExitKitJsonMarker = "-----BEGIN EXIT KIT JSON-----";

/// The wallet's public facts, as the chain tells them.
struct ExitKitFacts {
  std::string walletAddress;
  std::uint64_t chainId{wallet::kChainId};
  std::string chainName{"Robinhood Chain"};
  std::string entryPoint{wallet::kEntryPointV06};
  std::string usdg{wallet::kUsdgAddress};
  std::string codeHash;  ///< keccak256 of the account's code (getCodeHash)
  std::string shardA, shardB, shardC;
  wallet::Uint256 nonce{0};      ///< the EntryPoint's next nonce at key 0 when written
  wallet::UserOpFees fees{};     ///< the network's fees when written, for the worked example
  std::string exampleRecipient;  ///< the worked example's recipient
};

/// The worked example: 1 USDG from the wallet to the example recipient at `facts.nonce`, the
/// default call and verification gas, chosenPreVerificationGas and `facts.fees`; no signature.
/// Fails with WalletError for an address that fails isAddress.
wallet::UserOperation exitKitExample(const ExitKitFacts& facts);

/// The kit's text: for people first, then kExitKitJsonMarker on a line of its own, then one JSON
/// object naming the same facts, the rules and the worked example. Fails as exitKitExample.
std::string exitKitText(const ExitKitFacts& facts);

}  // namespace varkesto::state
