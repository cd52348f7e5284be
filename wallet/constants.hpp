#pragma once
// Robinhood Chain constants the wallet core signs against.
#include <cstdint>
#include <string_view>

namespace varkesto::wallet {

inline constexpr std::uint64_t kChainId = 4663;
/// ERC-4337 EntryPoint v0.6.
inline constexpr std::string_view kEntryPointV06 = "0x5FF137D4b0FDCD49DcA30c7CF57E578a026d2789";
/// The USDG ERC-20 token.
inline constexpr std::string_view kUsdgAddress = "0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168";
/// USDG's decimals (its contract's `decimals()`); ETH has 18.
inline constexpr unsigned kUsdgDecimals = 6;
/// Stands in for a missing wallet or Shard B address.
inline constexpr std::string_view kZeroAddress = "0x0000000000000000000000000000000000000000";

}  // namespace varkesto::wallet
