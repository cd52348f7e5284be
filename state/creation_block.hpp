#pragma once
// The block an account was made in: where its first log scan starts, found once by asking the
// node whether the account holds code at a block, and stored beside the scan's progress.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chain/rpc_transport.hpp"
#include "platform/task.hpp"

namespace varkesto::state {

class LocalStore;

/// "varkesto_creation_block_" + `address` in lower case: the account's first block, decimal.
std::string creationBlockKey(std::string_view address);
/// The stored creation block; nullopt when absent or unreadable. Never throws.
std::optional<std::uint64_t> readCreationBlock(LocalStore& store, std::string_view address);

/// The first block at which `address` holds code, by a binary search over "eth_getCode"
/// [`address`, block] through `head`: at most 2 + log2(head + 1) requests. nullopt when it holds
/// none at `head` (not made yet). Fails with the node's ChainError, or ChainError Invalid
/// "Invalid code in result." when an answer is not hex.
platform::Task<std::optional<std::uint64_t>> findCreationBlock(chain::RpcTransport& transport,
                                                               std::string address,
                                                               std::uint64_t head);

}  // namespace varkesto::state
