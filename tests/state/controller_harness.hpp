#pragma once
// A WalletController with in-memory peers: a host and its vault, a LocalStore in a temporary
// directory, and in-process servers for the wallet service, the chain node and the price feed.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/device_keys.hpp"
#include "state/local_store.hpp"
#include "state/wallet_controller.hpp"
#include "tests/platform/test_server.hpp"
#include "tests/state/memory_host.hpp"
#include "tests/state/temp_dir.hpp"

namespace varkesto::testing {

/// A JSON-RPC node's answer: a result, or an error object.
struct NodeAnswer {
  nlohmann::json result = nullptr;
  std::optional<nlohmann::json> error{};
  std::chrono::milliseconds delay{0};  ///< before the answer is sent
  unsigned httpStatus = 0;             ///< not 0: an HTML error page with this status instead
};
using NodeMethod = std::function<NodeAnswer(const nlohmann::json& params)>;
/// A method that always gives `result`.
NodeMethod answers(nlohmann::json result);
/// A method whose every call gets an HTML error page with `status` (a node behind a failing
/// proxy).
NodeMethod unreachable(unsigned status);
/// A method that always fails with `message`.
NodeMethod fails(std::string message, int code = -32000);
/// The block (number 0x10, the head) that includes every operation includesEveryOperation finds.
inline constexpr const char* kIncludedBlockHash =
    "0xb10cb10cb10cb10cb10cb10cb10cb10cb10cb10cb10cb10cb10cb10cb10cb10c";
/// The bundle that carries every operation includesEveryOperation finds, and what each cost.
inline constexpr const char* kIncludedTxHash =
    "0x7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a";
inline constexpr const char* kIncludedFeeWei = "123000000000000";  // 0.000123 ETH
/// "eth_getLogs" of a chain that has included every user operation asked for (in block 0x10, by
/// kIncludedTxHash): one UserOperationEvent with `success` and actualGasCost kIncludedFeeWei,
/// and, when `revertData` is given, one UserOperationRevertReason carrying it.
NodeMethod includesEveryOperation(bool success = true, std::optional<std::string> revertData = {});
/// "eth_getLogs" and "eth_getTransactionReceipt" of a chain that has included nothing yet.
void includeNothing(std::map<std::string, NodeMethod>& node);

/// Every address in the fakes' answers.
inline constexpr const char* kWalletAddress = "0x1111111111111111111111111111111111111111";
inline constexpr const char* kShardBAddress = "0x2222222222222222222222222222222222222222";
inline constexpr const char* kRecipient = "0x3333333333333333333333333333333333333333";
/// The explorer of the fakes: a closed local port, so its account lists fail at once (a name to
/// resolve can take seconds on a loaded machine, and the toasts run on real time).
inline constexpr const char* kExplorerUrl = "http://127.0.0.1:9";
/// The password the tests' new wallets are sealed under.
inline constexpr const char* kTestPassword = "correct horse battery";

/// A stored history list as the page gets it: its signed operations ("userOp") stay in the core.
inline nlohmann::json shownHistory(nlohmann::json stored) {
  for (auto& record : stored) record.erase("userOp");
  return stored;
}

class ControllerHarness {
 public:
  using Route = std::function<Reply(const RecordedRequest&)>;

  ControllerHarness();
  ~ControllerHarness();

  /// Wallet service routes by "METHOD path"; defaults answer like a healthy service.
  std::map<std::string, Route> service;
  /// Node methods by name; defaults: 1.5 ETH, 250 USDG, EntryPoint nonce 7, 1 gwei gas, a
  /// legacy-transaction node for the direct transfer, and every operation or transaction asked
  /// about included with success. Unknown methods answer -32601.
  std::map<std::string, NodeMethod> node;
  /// The account's EntryPoint deposit in wei, and whether the wallet's own Shard A is among its
  /// owners (besides `owners`).
  std::uint64_t entryPointDeposit = 0;
  bool shardAOwner = true;
  Reply price{.status = 200, .body = R"({"ethereum":{"usd":3000}})"};
  /// Addresses the account's owner check says yes to (lower case); a rotation the default
  /// bundler route accepts adds its new Shard A.
  std::set<std::string> owners;
  /// What the account's shardC() answers: this address, or while unset the typed recovery key's.
  std::optional<std::string> shardCOnChain;

  /// The controller's clock (Settings::clock); nullptr: the GLib loop's.
  state::Clock* clock = nullptr;
  MemoryHost host;
  /// The password action() types for createAccount and recoverAccount; nullopt: none typed.
  std::optional<std::string> password = std::string(kTestPassword);
  /// Inside the host the device keys are `host`'s vault; outside it the store's.
  bool hosted = true;
  /// When set, the device keys instead (the host's real vault); must outlive the controller.
  state::DeviceKeys* keys = nullptr;
  /// When set, the login keyring the controller is given; must outlive the controller.
  state::Keyring* keyring = nullptr;
  TempDir dir;
  std::unique_ptr<state::LocalStore> store;
  std::unique_ptr<state::StoreDeviceKeys> storeKeys;  ///< made by start(), over `store`
  std::unique_ptr<state::WalletController> controller;
  std::vector<std::string> patches;
  TestServer serviceServer, nodeServer, priceServer;

  /// The fakes' addresses and fixed links.
  state::Settings fakeSettings() const;
  /// Builds the controller (after the test has set up the store and host) and starts it, with
  /// the fakes' settings unless others are given.
  void start(std::optional<state::Settings> settings = std::nullopt);
  /// Sends one intent.
  void intent(const nlohmann::json& intent);
  void action(const std::string& name, nlohmann::json args = nullptr);
  void setField(const std::string& field, nlohmann::json value);
  /// Runs the main loop until every flow has ended.
  void settle();
  /// Runs the main loop for `duration`.
  void runFor(std::chrono::milliseconds duration);
  /// The current view-model.
  nlohmann::json model() const;
  /// The toasts shown, oldest first, as "type|title|message".
  std::vector<std::string> toasts() const;
  /// The newest toast in that form, "" when none is shown.
  std::string lastToast() const;
  /// Requests to the service whose path is `path`.
  int serviceCalls(const std::string& method, const std::string& path) const;
  /// Requests to the node for `method`.
  int nodeCalls(const std::string& method) const;
  /// The JSON body of the last request to the service at `path`.
  nlohmann::json lastServiceBody(const std::string& path) const;
  /// A registered wallet in the store and (inside the host) the vault, as a start finds it.
  void storeSavedWallet();
  /// Types `password` (kTestPassword by default) into the unlock screen and settles.
  void unlock(const std::string& typed = kTestPassword);
  /// What `stored` holds once opened, as a copied data directory with the password would give
  /// it: a sealed value of `slot` opened under the kept wrapped key and kTestPassword; a clear
  /// one as it is; nullopt for none.
  std::optional<std::string> opened(const std::optional<std::string>& stored,
                                    std::string_view slot) const;
  /// Runs start() and settles: the saved wallet is loaded, its balances read and the local
  /// feeds answered.
  void startWithWallet();

  static constexpr const char* kShardAKey =
      "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
};

}  // namespace varkesto::testing
