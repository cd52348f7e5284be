#pragma once
// Incoming ETH from the block explorer's Etherscan-compatible account API (Blockscout's
// module=account): plain transfers (`txlist`) and transfers by contracts (`txlistinternal`).
// ETH moves leave no log, so the node cannot be asked for them the way USDG is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/task.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::chain {

/// One incoming ETH transfer as the explorer lists it, every field checked.
struct IncomingEth {
  std::string hash{};        ///< the transaction's hash, lower case
  std::string traceIndex{};  ///< "" for a plain transfer; the internal call's index otherwise
  std::string from{};        ///< the sender, as the explorer wrote it
  wallet::BigInt value{};    ///< wei, more than 0
  std::uint64_t blockNumber = 0;
  std::string blockHash{};     ///< lower case; "" when the explorer named none
  std::int64_t timeStamp = 0;  ///< seconds since the Unix epoch

  bool operator==(const IncomingEth&) const = default;
};

/// The most entries taken from one list; a scan resumes at the block of the last one taken.
inline constexpr std::size_t kMaxExplorerEntries = 1000;

/// The two lists of one account.
enum class AccountList { Plain, Internal };

/// "{explorer}/api?module=account&action=txlist|txlistinternal&address=..&startblock=..&sort=asc".
std::string accountListUrl(std::string_view explorerUrl, AccountList list, std::string_view address,
                           std::uint64_t startBlock);

/// The incoming transfers of one list's answer `body` for `address`: entries whose "to" is
/// `address` (case aside) and "from" is another address, "value" a decimal integer above 0 that
/// fits 256 bits, a 32-byte hash ("hash", or Blockscout's "transactionHash" for internal ones),
/// "isError" "0", a decimal "blockNumber" not past `head` and a decimal "timeStamp"; internal
/// ones need an "index" (Blockscout) or "traceId" (Etherscan) and a "callType", when given, of
/// "call". Any other entry is counted in `ignored` and left out; at most kMaxExplorerEntries
/// entries are read. {"status":"0"} with an empty "result" is no transfer. Fails with ChainError
/// Invalid "Explorer answer is not an account list: {why}" for any other shape.
std::vector<IncomingEth> parseAccountList(std::string_view body, AccountList list,
                                          std::string_view address, std::uint64_t head,
                                          std::size_t& ignored);

/// Both lists of `address` from `startBlock`, plain ones first, each entry checked as
/// parseAccountList does (the ignored ones named in one line on stderr after "Explorer entries
/// ignored:"). Fails with ChainError: NoAnswer "Explorer unreachable: {cause}" (no answer, the
/// 30 s limit, a body over 10 MiB), Http "Explorer answered {status}" (non-2xx), or Invalid.
platform::Task<std::vector<IncomingEth>> incomingEth(std::string explorerUrl, std::string address,
                                                     std::uint64_t startBlock, std::uint64_t head);

}  // namespace varkesto::chain
