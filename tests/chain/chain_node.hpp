#pragma once
// Peers for the chain integration tests: the dev stack's chain, an anvil of our own for a
// pre-London chain, and the few anvil dev methods that fund an address.
#include <string>

#include <sys/types.h>

#include "chain/rpc_transport.hpp"
#include "wallet/uint256.hpp"
#include "wallet/user_op_fees.hpp"

namespace varkesto::testing {

/// The dev stack's chain RPC URL, from the file named by VARKESTO_STACK_JSON.
std::string stackChainRpc();

/// An anvil started by the test on a free 127.0.0.1 port (chain id 4663), ended by its pid.
class AnvilProcess {
 public:
  /// `hardfork` as anvil names it, e.g. "berlin" for a chain without a base fee.
  explicit AnvilProcess(const std::string& hardfork);
  AnvilProcess(const AnvilProcess&) = delete;
  AnvilProcess& operator=(const AnvilProcess&) = delete;
  ~AnvilProcess();
  const std::string& url() const { return url_; }

 private:
  void stop();
  pid_t pid_ = -1;
  std::string url_;
};

/// Waits until the transaction `hash` is mined and answers its receipt. anvil answers a send
/// before it has mined it, and other tests load the shared chain, so balances are read after this.
chain::Json waitForReceipt(chain::RpcTransport& node, const std::string& hash);

/// Waits until the user operation `userOpHash` is included (its UserOperationEvent is on chain)
/// and answers that log. A bundler answers before it has bundled, so balances are read after this.
chain::Json waitForUserOp(chain::RpcTransport& node, const std::string& userOpHash);

/// The fees the wallet would give an operation now (wallet::userOpFees of the chain's fees).
wallet::UserOpFees currentUserOpFees(chain::RpcTransport& node);

/// Raises the chain's base fee to `wei` for its next block (anvil_setNextBlockBaseFeePerGas)
/// and mines that block, so the latest block asks it; on destruction sets the next block's base
/// fee back to what the latest block asked before, and mines 21 blocks at or below it so that
/// the raised one leaves the 20 recent blocks the wallet reads. The chain is shared: other tests'
/// operations meet the raised fee too, which they read from the network like the wallet does.
class RaisedBaseFee {
 public:
  RaisedBaseFee(chain::RpcTransport& node, const wallet::Uint256& wei);
  RaisedBaseFee(const RaisedBaseFee&) = delete;
  RaisedBaseFee& operator=(const RaisedBaseFee&) = delete;
  ~RaisedBaseFee();

 private:
  chain::RpcTransport& node_;
  wallet::Uint256 before_;
};

/// The member `name` of the dev stack's JSON (VARKESTO_STACK_JSON), e.g. "walletService".
std::string stackMember(const std::string& name);

/// Deploys a 2-of-3 account with these shards through the stack's factory, straight on the chain
/// (no wallet service), and answers its address (EIP-55). The deploying address is a fresh one,
/// impersonated and funded for this alone.
std::string deployThresholdAccount(chain::RpcTransport& node, const std::string& shardA,
                                   const std::string& shardB, const std::string& shardC);

/// Sets the ETH balance of `address` (anvil_setBalance).
void fundEth(chain::RpcTransport& node, const std::string& address, const wallet::Uint256& wei);
/// Mints dev USDG to `address` as the token's minter (anvil impersonation).
void fundUsdg(chain::RpcTransport& node, const std::string& address, const wallet::Uint256& amount);

}  // namespace varkesto::testing
