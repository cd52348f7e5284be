#pragma once
// What the lookup asks the chain before it hands out a recovered wallet's api key: did the
// rotation that the recovery co-signed execute, and is its new key the account's Shard A now.
#include <string>

#include "platform/task.hpp"

namespace varkesto::devstack {

/// True when the chain at `rpcUrl` shows the EntryPoint's UserOperationEvent for `userOpHash`
/// and `account` with success, a ShardARotated event of `account` in that transaction, and the
/// account's shardA() equal to that event's new key. False for anything else, an unreachable or
/// unreadable chain included: without proof the key stays with the service.
platform::Task<bool> rotationExecuted(std::string rpcUrl, std::string account,
                                      std::string userOpHash);

}  // namespace varkesto::devstack
