// The chain's subcommands: sign a raw transaction, and send one JSON-RPC request.
#include <nlohmann/json.hpp>

#include "chain/rpc_transport.hpp"
#include "chain/transaction.hpp"
#include "devstack/devtool/command.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::devtool {
namespace {

using chain::Json;
using chain::Transaction;

Json parseJson(const std::string& text, const char* what) {
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) throw wallet::WalletError(std::string("Invalid ") + what + ": " + text);
  return value;
}

std::string member(const Json& tx, const char* name) {
  if (!tx.contains(name) || !tx[name].is_string())
    throw wallet::WalletError(std::string("TX_JSON needs \"") + name + "\" as a string");
  return tx[name].get<std::string>();
}

wallet::Uint256 quantity(const Json& tx, const char* name) {
  return wallet::parseQuantity(member(tx, name));
}

// TX_JSON: chainId, nonce, gas, to, value, data, and maxFeePerGas with maxPriorityFeePerGas
// (EIP-1559) or gasPrice (legacy EIP-155); numbers as quantities.
std::string signTx(const Args& a) {
  auto key = wallet::PrivateKey::fromHex(a[0]);
  Json json = parseJson(a[1], "TX_JSON");
  if (!json.is_object()) throw wallet::WalletError("TX_JSON must be an object");
  wallet::Uint256 chainId = quantity(json, "chainId");
  if (chainId > UINT64_MAX) throw wallet::WalletError("chainId is out of range");
  Transaction tx{.chainId = static_cast<std::uint64_t>(chainId),
                 .nonce = quantity(json, "nonce"),
                 .gasLimit = quantity(json, "gas"),
                 .to = member(json, "to"),
                 .value = quantity(json, "value"),
                 .data = wallet::hexToBytes(member(json, "data"))};
  if (json.contains("gasPrice")) {
    tx.type = Transaction::Type::Legacy;
    tx.gasPrice = quantity(json, "gasPrice");
  } else {
    tx.maxFeePerGas = quantity(json, "maxFeePerGas");
    tx.maxPriorityFeePerGas = quantity(json, "maxPriorityFeePerGas");
  }
  return wallet::bytesToHex(chain::signTransaction(tx, key));
}

// The "result" of one request through the transport (retries and all): a string as it is,
// anything else as compact JSON.
std::string rpc(const Args& a) {
  std::optional<Json> params;
  if (a.size() > 2) params = parseJson(a[2], "PARAMS_JSON");
  chain::RpcTransport transport(a[0]);
  Json result = platform::runBlocking(transport.request(a[1], std::move(params))).result;
  return result.is_string() ? result.get<std::string>() : result.dump();
}

const Registration commands({
    {"sign-tx", "PRIVATE_KEY TX_JSON", 2, 2, signTx},
    {"rpc", "URL METHOD [PARAMS_JSON]", 2, 3, rpc},
});

}  // namespace
}  // namespace varkesto::devtool
