#pragma once
// What the steps of a signed operation reach (state/operation_*.hpp): the store that keeps
// records and nonces, the chain, the clock and the wallet service. Every member must outlive
// the steps that get it.
#include <string>

#include "chain/chain_reader.hpp"
#include "chain/rpc_transport.hpp"
#include "state/clock.hpp"
#include "state/local_store.hpp"

namespace varkesto::state {

struct OperationContext {
  LocalStore& store;
  chain::ChainReader& reader;
  chain::RpcTransport& transport;  ///< the direct route's broadcast
  Clock& clock;
  std::string serviceUrl;  ///< the wallet service setting
};

}  // namespace varkesto::state
