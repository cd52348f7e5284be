#pragma once
// The emergency transfer's own values (state/emergency_flow.cpp): funds moved with Shard A and
// Shard C, sent by the device key in handleOps, with no request to the wallet service.
#include <string_view>

#include "wallet/uint256.hpp"

namespace varkesto::state {

/// What one emergency operation moves from the account.
struct EmergencyAmounts {
  bool everything = false;  ///< all the USDG and all the ETH the prefund leaves
  wallet::Uint256 eth{0};   ///< in wei
  wallet::Uint256 usdg{0};  ///< in USDG's smallest unit
};

/// The refusal of a typed Shard C that is no private key at all.
inline constexpr std::string_view kNotAKeyText =
    "This is not a private key: Shard C is 0x followed by 64 hex digits, as saved at creation.";

}  // namespace varkesto::state
