/*
 * Starts a local anvil node and drives a running one over JSON-RPC, so that tests can fund
 * addresses, deploy an account, wait for inclusion and move the base fee. The helpers that send a
 * transaction impersonate the sender, send, poll for the receipt and then stop impersonating, in
 * that order. AnvilProcess and RaisedBaseFee undo in their destructors what their constructors
 * did. The changes live on the node, where other tests may be working at the same time.
 */
#include "tests/chain/chain_node.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "chain/chain_reader.hpp"
#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/private_key.hpp"

namespace varkesto::testing {
namespace {

using chain::Json;
using platform::runBlocking;

// Binds to port 0, so the kernel picks an unused port, and reads the choice back with getsockname.
// The socket is closed before the return because anvil has to bind that port itself.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
    throw std::runtime_error("no free port");
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

std::string stackChainRpc() {
  const char* file = std::getenv("VARKESTO_STACK_JSON");
  if (!file) throw std::runtime_error("VARKESTO_STACK_JSON is not set");
  std::ifstream in(file);
  return Json::parse(in)["chainRpc"].get<std::string>();
}

AnvilProcess::AnvilProcess(const std::string& hardfork) {
  const char* anvil = VARKESTO_ANVIL;
  std::string port = std::to_string(freePort());
  // args owns the bytes argv points into, so it must not change once argv is filled. Both are
  // built before the fork to leave the child nothing to allocate.
  std::vector<std::string> args{anvil,        "--host", "127.0.0.1",  "--port", port,
                                "--chain-id", "4663",   "--hardfork", hardfork, "--silent"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot start anvil");
  if (pid_ == 0) {
    // It ends with the test, however the test ends, and holds none of the test's output: ctest
    // waits for every holder of a test's output before it ends the test.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execv(anvil, argv.data());
    // Reached only when execv fails. _exit keeps the child from running the test's exit handlers
    // or flushing its copied buffers; the parent notices by the missing answer below.
    _exit(127);
  }
  url_ = "http://127.0.0.1:" + port;
  chain::RpcTransport node(url_);
  // Up to 100 tries with 100 ms between them, about 10 s besides the requests' own time.
  for (int i = 0; i < 100; ++i) {
    try {
      runBlocking(node.request("eth_chainId"));
      return;
    } catch (const chain::ChainError&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // A constructor that throws gets no destructor call, so the child is ended here.
  stop();
  throw std::runtime_error("anvil did not answer at " + url_);
}

AnvilProcess::~AnvilProcess() {
  stop();
}

// The guard matters because kill with -1 or 0 would signal many processes instead of one. waitpid
// reaps the child, and pid_ goes back to -1 so that a second call does nothing.
void AnvilProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string stackMember(const std::string& name) {
  const char* file = std::getenv("VARKESTO_STACK_JSON");
  if (!file) throw std::runtime_error("VARKESTO_STACK_JSON is not set");
  std::ifstream in(file);
  return Json::parse(in)[name].get<std::string>();
}

std::string deployThresholdAccount(chain::RpcTransport& node, const std::string& shardA,
                                   const std::string& shardB, const std::string& shardC) {
  std::ifstream in(stackMember("stateDir") + "/chain-setup.json");
  const std::string factory = Json::parse(in)["factory"];
  using wallet::AbiType;
  static const wallet::AbiFunction getAddress{
      "getAddress", {AbiType::Address, AbiType::Address, AbiType::Address, AbiType::Uint256}};
  static const wallet::AbiFunction createAccount{
      "createAccount", {AbiType::Address, AbiType::Address, AbiType::Address, AbiType::Uint256}};
  const std::vector<wallet::AbiValue> args{shardA, shardB, shardC, wallet::Uint256(0)};
  Json call = {{"to", factory}, {"data", wallet::encodeFunctionCall(getAddress, args)}};
  // A send answers with a hash, not with the contract's return value, so the address is asked for
  // first, with the same arguments. It fills the last 20 bytes of a 32-byte word: of 66 characters
  // with the 0x, the last 40 are kept.
  const std::string word =
      runBlocking(node.request("eth_call", Json::array({call, "latest"}))).result;
  const std::string account = wallet::checksumAddress("0x" + word.substr(word.size() - 40));

  // The key is not kept, as impersonation lets the node send without a signature. 1 ETH at the 100
  // gwei cap below covers 10,000,000 gas.
  const std::string deployer = wallet::addressOf(wallet::PrivateKey::generate());
  fundEth(node, deployer, wallet::Uint256("1000000000000000000"));
  runBlocking(node.request("anvil_impersonateAccount", Json::array({deployer})));
  Json tx = {{"from", deployer},
             {"to", factory},
             {"data", wallet::encodeFunctionCall(createAccount, args)},
             {"maxFeePerGas", "0x174876e800"}};
  const std::string hash =
      runBlocking(node.request("eth_sendTransaction", Json::array({tx}))).result;
  const Json receipt = waitForReceipt(node, hash);
  // Comes before the status check, so that a reverted deployment leaves no impersonation behind
  // either.
  runBlocking(node.request("anvil_stopImpersonatingAccount", Json::array({deployer})));
  if (receipt.value("status", "") != "0x1")
    throw std::runtime_error("could not deploy the account " + account);
  return account;
}

// Replaces the balance rather than adding to it, and sends no transaction, so there is no receipt
// to wait for.
void fundEth(chain::RpcTransport& node, const std::string& address, const wallet::Uint256& wei) {
  runBlocking(node.request("anvil_setBalance", Json::array({address, wallet::toQuantity(wei)})));
}

void fundUsdg(chain::RpcTransport& node, const std::string& address,
              const wallet::Uint256& amount) {
  const std::string token(wallet::kUsdgAddress);
  Json call;
  call["data"] = wallet::bytesToHex(wallet::functionSelector("minter()"));
  call["to"] = token;
  std::string word = runBlocking(node.request("eth_call", Json::array({call, "latest"})))
                         .result.get<std::string>();
  std::string minter = "0x" + word.substr(word.size() - 40);
  static const wallet::AbiFunction mint{"mint",
                                        {wallet::AbiType::Address, wallet::AbiType::Uint256}};
  // The minter is the dev stack's funder: its balance pays for every wallet the shared stack
  // registers, so it is never set here.
  runBlocking(node.request("anvil_impersonateAccount", Json::array({minter})));
  Json tx;
  tx["from"] = minter;
  tx["to"] = token;
  tx["data"] = wallet::encodeFunctionCall(mint, {address, amount});
  // 100 gwei, far above any base fee a test raises to: a raise landing between anvil's fill and
  // its block would leave the mint in the pool.
  tx["maxFeePerGas"] = "0x174876e800";
  // Other tests and the dev service send from the same account at the same time; a send that
  // lost the nonce race (refused, or dropped from the pool) is sent again until it is mined.
  bool mined = false;
  // Each accepted send is polled 40 times, 25 ms apart, so it gets about 1 s. tx names no nonce,
  // which leaves the node to assign one at each send. A receipt with a failed status also ends the
  // polling and leads to another send.
  for (int attempt = 0; attempt < 20 && !mined; ++attempt) {
    std::string hash;
    try {
      hash = runBlocking(node.request("eth_sendTransaction", Json::array({tx})))
                 .result.get<std::string>();
    } catch (const chain::ChainError&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    for (int poll = 0; poll < 40 && !mined; ++poll) {
      const Json receipt =
          runBlocking(node.request("eth_getTransactionReceipt", Json::array({hash}))).result;
      if (receipt.is_object()) {
        mined = receipt.value("status", "") == "0x1";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  if (!mined) throw std::runtime_error("could not mint USDG for " + address);
  runBlocking(node.request("anvil_stopImpersonatingAccount", Json::array({minter})));
}

// The result is null until the transaction is mined; 400 polls 25 ms apart make the 10 s. The
// receipt is returned whatever its status, so the caller must check that.
Json waitForReceipt(chain::RpcTransport& node, const std::string& hash) {
  for (int poll = 0; poll < 400; ++poll) {
    Json receipt =
        runBlocking(node.request("eth_getTransactionReceipt", Json::array({hash}))).result;
    if (receipt.is_object()) return receipt;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  throw std::runtime_error("no receipt for " + hash + " after 10 s");
}

Json waitForUserOp(chain::RpcTransport& node, const std::string& userOpHash) {
  // keccak256("UserOperationEvent(bytes32,address,address,uint256,bool,uint256,uint256)")
  const std::string event = "0x49628fd1471006c1482da88028e9ce4dbb080b815c9b0344d39e5a8e6ec1419f";
  // Searching from block 0 also finds an operation included before this call. The log exists for
  // an operation whose execution failed too, since success is one of the event's values.
  for (int poll = 0; poll < 600; ++poll) {
    Json filter = {{"address", std::string(wallet::kEntryPointV06)},
                   {"fromBlock", "0x0"},
                   {"toBlock", "latest"},
                   {"topics", Json::array({event, userOpHash})}};
    Json logs = runBlocking(node.request("eth_getLogs", Json::array({filter}))).result;
    if (logs.is_array() && !logs.empty()) return logs[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("user operation " + userOpHash + " not included after 30 s");
}

wallet::UserOpFees currentUserOpFees(chain::RpcTransport& node) {
  chain::ChainReader reader(node);
  return wallet::userOpFees(runBlocking(reader.getNetworkFees()));
}

namespace {

// Needs a chain with a base fee: a pre-London block has no baseFeePerGas, and reading it as a
// string throws.
wallet::Uint256 latestBaseFee(chain::RpcTransport& node) {
  Json block =
      runBlocking(node.request("eth_getBlockByNumber", Json::array({"latest", false}))).result;
  return wallet::parseQuantity(block["baseFeePerGas"].get<std::string>());
}

}  // namespace

// before_ is read ahead of the raise, or it would hold the raised fee. node is kept by reference
// and must outlive this object, whose destructor still sends requests.
RaisedBaseFee::RaisedBaseFee(chain::RpcTransport& node, const wallet::Uint256& wei)
    : node_(node), before_(latestBaseFee(node)) {
  runBlocking(
      node_.request("anvil_setNextBlockBaseFeePerGas", Json::array({wallet::toQuantity(wei)})));
  runBlocking(node_.request("evm_mine"));
}

RaisedBaseFee::~RaisedBaseFee() {
  try {
    auto restore = [&] {
      runBlocking(node_.request("anvil_setNextBlockBaseFeePerGas",
                                Json::array({wallet::toQuantity(before_)})));
    };
    // Blocks at or below the earlier fee until the raised block is out of the recent blocks a
    // wallet reads its base fee from (20), then the earlier fee for the next block again.
    restore();
    // An empty block lowers the fee by an eighth, so 100 gwei in the first of the 21 falls to
    // about 7 gwei in the last. Hence the second restore.
    runBlocking(node_.request("anvil_mine", Json::array({wallet::toQuantity(21)})));
    restore();
  } catch (const std::exception&) {
    // The base fee falls back by itself, an eighth a block.
  }
}

}  // namespace varkesto::testing
