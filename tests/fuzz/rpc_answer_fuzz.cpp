// Node answers through the RpcTransport and the ChainReader, with a fake fetch: every failure
// is a ChainError whose text carries the request, and nothing else escapes.
#include "chain/chain_reader.hpp"
#include "chain/direct_sender.hpp"
#include "chain/rpc_transport.hpp"
#include "tests/fuzz/fake_answer.hpp"
#include "wallet/wallet_error.hpp"

namespace {

constexpr const char* kAccount = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";

template <class T>
void expectChainFailure(varkesto::platform::Task<T> task) {
  using namespace varkesto;
  try {
    (void)platform::runBlocking(std::move(task));
  } catch (const chain::ChainError& e) {
    std::string_view text = e.what();
    if (e.kind() != chain::ChainError::Kind::Invalid && text.find('{') == std::string_view::npos)
      fuzz::broken("a chain failure without its request");
  } catch (const wallet::WalletError&) {
    // A result that is no quantity: the caller's own text.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varkesto;
  fuzz::FuzzInput in(data, size);
  fuzz::FakeFetch fake(in);
  chain::RpcTransport transport("http://127.0.0.1:9/rpc", {.firstRetryDelay = {}});
  chain::ChainReader reader(transport);
  switch (in.byte() % 5) {
    case 0:
      expectChainFailure(transport.request("eth_gasPrice"));
      break;
    case 1:
      expectChainFailure(reader.getBalance(kAccount));
      break;
    case 2:
      expectChainFailure(reader.readBalanceOf(kAccount, kAccount));
      break;
    case 3:
      expectChainFailure(reader.estimateGas(kAccount, kAccount, 1));
      break;
    default: {
      // The fallback's fill checks and fee arithmetic on whatever the node fills in.
      auto key = wallet::PrivateKey::fromHex("0x" + std::string(63, '0') + "1");
      chain::DirectSender sender(key, transport, 1e9);
      expectChainFailure(sender.sendTransaction(kAccount, 5));
      break;
    }
  }
  return 0;
}
