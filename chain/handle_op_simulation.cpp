/*
 * Runs an operation through the EntryPoint's simulation as an eth_call and decodes the revert that
 * carries its outcome. Here a revert is the expected answer and a normal return is the error.
 */
#include "chain/handle_op_simulation.hpp"

#include "chain/chain_error.hpp"
#include "chain/chain_reader.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::chain {

platform::Task<wallet::SimulationRevert> simulateHandleOp(RpcTransport& transport,
                                                          std::string entryPoint,
                                                          wallet::UserOperation op) {
  requireAddress(entryPoint);
  Json call;
  call["data"] = wallet::encodeSimulateHandleOpCallData(op);
  call["to"] = entryPoint;
  Json params = Json::array({call, "latest"});
  std::optional<std::string> revert;
  try {
    co_await transport.request("eth_call", std::move(params));
  } catch (const ChainError& e) {
    // Only an RPC error with revert data holds an outcome; transport failures and refusals without
    // data go on to the caller unchanged.
    if (e.kind() != ChainError::Kind::Rpc || !e.data()) throw;
    revert = e.data();
  }
  if (!revert) throw ChainError(ChainError::Kind::Invalid, "The simulation did not revert.");
  try {
    co_return wallet::decodeSimulationRevert(wallet::hexToBytes(*revert));
  } catch (const wallet::WalletError& e) {
    throw ChainError(ChainError::Kind::Invalid, e.what());
  }
}

}  // namespace varkesto::chain
