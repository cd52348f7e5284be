// Against the real EntryPoint v0.6 and the 2-of-3 account on the `devstack` fixture's chain,
// through the dev wallet service: the hash we sign is the EntryPoint's, and operations signed by
// two shards and joined by combineSignatures are executed.
#include <liboath/oath.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/http.hpp"
#include "tests/chain/chain_node.hpp"
#include "tests/platform/forwarding_proxy.hpp"
#include "tests/wallet/signed_transfer.hpp"
#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/constants.hpp"
#include "wallet/credential_request.hpp"
#include "wallet/private_key.hpp"
#include "wallet/threshold_wallet.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

using Json = nlohmann::ordered_json;
using platform::runBlocking;

// Base URLs of the two services the tests talk to, as the fixture wrote them.
struct Stack {
  std::string walletService, chainRpc;
};

const Stack& stack() {
  // Read once and kept for the whole process. If the lambda throws, the static stays uninitialised
  // and the next call tries again, so each test that needs the stack reports the same cause.
  static const Stack s = [] {
    const char* path = std::getenv("VARKESTO_STACK_JSON");
    if (!path) throw std::runtime_error("VARKESTO_STACK_JSON is not set");
    std::ifstream in(path);
    auto j = Json::parse(in);
    // A key absent from the file turns into a JSON null here, and converting that to a string
    // throws, so a half-written fixture file does not yield empty URLs.
    return Stack{j["walletService"], j["chainRpc"]};
  }();
  return s;
}

// One JSON-RPC round trip, blocking the test until the answer is there. The id can be constant
// because each request travels alone in its own POST.
Json rpc(const std::string& method, Json params) {
  Json body = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
  platform::HttpRequest request{.method = "POST",
                                .url = stack().chainRpc,
                                .headers = {{"Content-Type", "application/json"}},
                                .body = body.dump()};
  auto answer = Json::parse(runBlocking(platform::fetch(std::move(request))).body);
  // An error object becomes an exception with its full JSON as the text, so a reverted eth_call
  // ends the test with the node's reason and is not read as a value.
  if (answer.contains("error")) throw std::runtime_error(answer["error"].dump());
  return answer["result"];
}

// Read-only call against the latest block. It sees mined state, not pending operations, which is
// why the tests wait for an operation before they read balances, nonces or owners.
std::string call(std::string_view to, const std::string& data) {
  return rpc("eth_call", Json::array({{{"to", to}, {"data", data}}, "latest"}));
}

// The selector keeps its "0x", so it can start the call data. Whatever is appended to it has its
// own prefix cut off with substr(2).
std::string selectorHex(std::string_view signature) {
  return bytesToHex(functionSelector(signature));
}

// Asks the deployed contract for the hash, as an independent answer to compare getUserOpHash with.
// The fields must be encoded in the order of the struct in the signature below.
std::string entryPointHash(const UserOperation& op) {
  using T = AbiType;
  Bytes tuple = abiEncode(
      {T::Address, T::Uint256, T::Bytes, T::Bytes, T::Uint256, T::Uint256, T::Uint256, T::Uint256,
       T::Uint256, T::Bytes, T::Bytes},
      {op.sender, op.nonce, hexToBytes(op.initCode), hexToBytes(op.callData), op.callGasLimit,
       op.verificationGasLimit, op.preVerificationGas, op.maxFeePerGas, op.maxPriorityFeePerGas,
       hexToBytes(op.paymasterAndData), hexToBytes(op.signature.value_or("0x"))});
  // One dynamic tuple argument: its offset word, then the tuple.
  std::string data = selectorHex(
      "getUserOpHash((address,uint256,bytes,bytes,uint256,uint256,uint256,uint256,uint256,bytes,"
      "bytes))");
  // The tuple holds bytes fields and is therefore dynamic, so the argument's head is an offset.
  // With a single argument the head is one word long, and the tuple starts at byte 32.
  data += bytesToHex(toWord(Uint256(32))).substr(2) + bytesToHex(tuple).substr(2);
  return call(kEntryPointV06, data);
}

// Next nonce of the account under key 0. EntryPoint nonces carry a 192-bit key in the high bits
// and a 64-bit sequence in the low bits, so for key 0 the nonce equals the sequence.
Uint256 entryPointNonce(const std::string& sender) {
  // The key is a uint192 in the signature but is encoded as a uint256. Both are left-padded to the
  // same 32-byte word.
  auto args = abiEncode({AbiType::Address, AbiType::Uint256}, {sender, Uint256(0)});
  return parseQuantity(
      call(kEntryPointV06, selectorHex("getNonce(address,uint192)") + bytesToHex(args).substr(2)));
}

Uint256 ethBalance(const std::string& address) {
  return parseQuantity(rpc("eth_getBalance", Json::array({address, "latest"})).get<std::string>());
}

Uint256 usdgBalance(const std::string& address) {
  return parseQuantity(call(kUsdgAddress, encodeFunctionCall(abi::balanceOf, {address})));
}

// A Solidity bool comes back as a full word, 1 for true, so it can be parsed as a number.
bool isOwner(const std::string& account, const std::string& shard) {
  return parseQuantity(call(account, encodeFunctionCall(abi::isOwner, {shard}))) == 1;
}

// Plays the authenticator app: the six-digit code for the current 30-second step, from the Base32
// secret that pairing returned.
std::string totpNow(const std::string& secretBase32) {
  oath_init();
  // The decoder allocates this buffer and reports its length in bytes. The caller owns it and
  // frees it below, after the code is made.
  char* secret = nullptr;
  size_t length = 0;
  EXPECT_EQ(oath_base32_decode(secretBase32.data(), secretBase32.size(), &secret, &length),
            OATH_OK);
  // Six digits and the terminating zero that liboath writes.
  char code[7] = {};
  EXPECT_EQ(oath_totp_generate(secret, length, std::time(nullptr), 30, 0, 6, code), OATH_OK);
  free(secret);
  return code;
}

// One transport shared by the tests, built on first use, because the stack's address is not known
// before the fixture file is read.
chain::RpcTransport& node() {
  static chain::RpcTransport transport(stack().chainRpc);
  return transport;
}

// Address of a key made on the spot and then dropped. Nothing was sent to it before, so the tests
// can compare its balances with exact amounts.
std::string freshAddress() {
  return addressOf(PrivateKey::generate());
}

// Runs the task to its end and gives the exception's text, so a refusal can be checked in one
// expression.
template <class T>
std::string failureOf(platform::Task<T> task) {
  try {
    runBlocking(std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  // Starts with none of the expected error prefixes, so a task that wrongly succeeds fails the
  // comparison.
  return "(no failure)";
}

/// `wallet` as it would be with `apiKey` as its credential.
ThresholdWallet withApiKey(const ThresholdWallet& wallet, std::string apiKey) {
  return ThresholdWallet({.address = wallet.address(),
                          .shardA = wallet.shardA(),
                          .shardB = wallet.shardB(),
                          .shardCAddress = wallet.shardCAddress(),
                          .apiKey = std::move(apiKey),
                          .apiUrl = wallet.apiUrl()},
                         stack().walletService);
}

TEST(wallet_entry_point, user_op_hash_is_the_entry_points) {
  const std::string sender = freshAddress();
  // From the plainest operation to one with its fields filled in: nonce sequence 5 under key 1, an
  // initCode of 45 bytes that does not end on a word, the largest uint256 as a gas value, and
  // upper-case hex in paymasterAndData.
  std::vector<UserOperation> ops = {
      fillUserOpDefaults({.sender = sender, .callData = "0x"}),
      fillUserOpDefaults(
          {.sender = sender,
           .callData = encodeTransferCallData("USDG", freshAddress(), Uint256(123456789))}),
      fillUserOpDefaults({.sender = sender,
                          .callData = encodeTransferCallData("ETH", freshAddress(), Uint256(1)),
                          .nonce = (Uint256(1) << 64) + 5,
                          .initCode = "0x" + std::string(90, 'a'),
                          .callGasLimit = Uint256(0),
                          .verificationGasLimit = Uint256(1),
                          .preVerificationGas = std::numeric_limits<Uint256>::max(),
                          .maxFeePerGas = Uint256(7),
                          .maxPriorityFeePerGas = Uint256(3),
                          .paymasterAndData = "0xABCDEF"}),
  };
  // 130 bytes, the length of two joined signatures. The EntryPoint's hash leaves the signature
  // out, so a signed operation must hash like an unsigned one.
  ops[0].signature = "0x" + std::string(260, '1');
  for (const auto& op : ops)
    EXPECT_EQ(getUserOpHash(op, kEntryPointV06, kChainId), entryPointHash(op));
  UserOperation lower = ops[1];
  // The hash covers the address as 20 bytes, so the sender's letter case must not matter. The call
  // below also leaves out the EntryPoint and chain arguments, which ties their defaults to the
  // same result.
  for (auto& c : lower.sender) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(getUserOpHash(lower), entryPointHash(ops[1]));
}

// Three operations pass through one account, and each step builds on the nonces and balances the
// one before it left. The steps cannot be reordered without changing the expected numbers.
TEST(wallet_entry_point, two_shard_operations_execute_on_the_account) {
  auto created = runBlocking(ThresholdWallet::create({}, stack().walletService));
  const auto& wallet = created.wallet;
  // Stops the test here if creation gave no usable address, since the calls that follow are made
  // to or about it.
  ASSERT_TRUE(isAddress(wallet.address())) << wallet.address();
  EXPECT_EQ(wallet.chainId(), kChainId);

  // Shard A with Shard B (the service's co-signature), nonces read from the EntryPoint, fees
  // from the network. The bundler answers on acceptance and validates against the chain, so the
  // second, sent while the first is pending, goes on another nonce key.
  const std::string to = freshAddress();
  // Read from the chain and kept, because the later nonces and the replay at the end are counted
  // from it.
  const Uint256 first = entryPointNonce(wallet.address());
  const auto fees = testing::currentUserOpFees(node());
  auto eth = runBlocking(sendTransfer(wallet, {.to = to,
                                               .amount = Uint256(1000),
                                               .asset = "ETH",
                                               .nonce = first,
                                               .maxFeePerGas = fees.maxFeePerGas,
                                               .maxPriorityFeePerGas = fees.maxPriorityFeePerGas}));
  // Key 1, sequence 0: the key sits above the low 64 bits. The two keys count separately, so this
  // operation does not depend on the first one being mined.
  const Uint256 secondKey = Uint256(1) << 64;
  auto usdg =
      runBlocking(sendTransfer(wallet, {.to = to,
                                        .amount = Uint256(250000),
                                        .asset = "USDG",
                                        .nonce = secondKey,
                                        .maxFeePerGas = fees.maxFeePerGas,
                                        .maxPriorityFeePerGas = fees.maxPriorityFeePerGas}));
  // Both operations must be mined before the reads below, which look at the latest block.
  testing::waitForUserOp(node(), eth["userOpHash"]);
  testing::waitForUserOp(node(), usdg["userOpHash"]);
  EXPECT_EQ(ethBalance(to), 1000);
  EXPECT_EQ(usdgBalance(to), 250000);
  // Key 0 moved by one, for the ETH transfer. The USDG transfer advanced key 1 and must not show
  // here.
  EXPECT_EQ(entryPointNonce(wallet.address()), first + 1);

  // Shard A with Shard C, in the other order, joined the same way: no co-signer involved.
  auto op = wallet.buildTransferUserOp({.to = to,
                                        .amount = Uint256(1),
                                        .asset = "ETH",
                                        .nonce = first + 1,
                                        .maxFeePerGas = fees.maxFeePerGas,
                                        .maxPriorityFeePerGas = fees.maxPriorityFeePerGas});
  // Taken before the signature is set, as this hash is what both shards sign.
  const std::string hash = getUserOpHash(op);
  op.signature = ThresholdWallet::combineSignatures(created.shardC.signHash(hash),
                                                    wallet.shardA().signHash(hash));
  auto answer = runBlocking(submitUserOp({.userOp = op}, stack().walletService));
  // The service must report the hash computed locally, and the wait below looks for that same
  // hash.
  EXPECT_EQ(answer["userOpHash"], hash);
  testing::waitForUserOp(node(), hash);
  // The earlier 1000 wei plus the 1 sent here.
  EXPECT_EQ(ethBalance(to), 1001);

  // A replayed nonce is refused, reported with the bundler's text.
  auto replay = sendTransfer(wallet, {.to = to,
                                      .amount = Uint256(1),
                                      .asset = "ETH",
                                      .nonce = first,
                                      .maxFeePerGas = fees.maxFeePerGas,
                                      .maxPriorityFeePerGas = fees.maxPriorityFeePerGas});
  try {
    // Key 0 stands at first + 2 by now, after the ETH transfer and the operation signed with Shard
    // C, so the nonce first is already spent.
    runBlocking(std::move(replay));
    ADD_FAILURE() << "replayed nonce accepted";
  } catch (const WalletError& e) {
    // The wrapper's wording is checked at the start of the message. The EntryPoint's AA25 code may
    // stand anywhere after it, as the text around it comes from the bundler.
    EXPECT_EQ(std::string(e.what()).rfind("Bundler rejected UserOp (", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("AA25 invalid account nonce"), std::string::npos)
        << e.what();
  }
}

// Walks through a lost device: pair an authenticator while the wallet still works, then replace
// Shard A without using it. The code must be confirmed before the recovery that relies on the same
// secret.
TEST(wallet_entry_point, recovery_rotates_shard_a_with_c_and_a_totp_code) {
  auto created = runBlocking(ThresholdWallet::create({}, stack().walletService));
  const auto& wallet = created.wallet;
  auto pairing = runBlocking(wallet.setupTotpRecovery());
  const std::string secret = pairing["secret"];
  // Confirming proves that both sides derive the same codes from the secret. Without it the
  // recovery below has nothing to stand on, so the test stops on failure.
  ASSERT_EQ(runBlocking(wallet.confirmTotpRecovery(totpNow(secret))), true);

  // The replacement device key. Just its address goes into the recovery; the key itself is needed
  // later, to ask for the credential.
  auto newShardA = ShardKey::create("device");
  const auto fees = testing::currentUserOpFees(node());
  auto answer = runBlocking(
      ThresholdWallet::recoverWallet({.walletAddress = wallet.address(),
                                      .shardC = created.shardC,
                                      .totpCode = totpNow(secret),
                                      .newShardAAddress = newShardA.address(),
                                      .nonce = entryPointNonce(wallet.address()),
                                      .maxFeePerGas = fees.maxFeePerGas,
                                      .maxPriorityFeePerGas = fees.maxPriorityFeePerGas},
                                     stack().walletService));
  // The owner checks read the latest block, so they would still see the old owner if the rotation
  // were not mined yet.
  testing::waitForUserOp(node(), answer["userOpHash"]);
  EXPECT_TRUE(isOwner(wallet.address(), newShardA.address()));
  // The rotation replaces the owner and does not add one, so the old shard must have lost its
  // place.
  EXPECT_FALSE(isOwner(wallet.address(), wallet.shardA().address()));

  // Without the lookup's answer: the new device key gets the credential again, the old one not.
  auto key = runBlocking(
      service::reissueApiKey(stack().walletService, wallet.address(), newShardA, false));
  // With false as the last argument the current credential is handed out unchanged, so the new
  // device gets the same key the wallet was created with.
  EXPECT_EQ(key.reveal(), wallet.apiKey());
  EXPECT_EQ(failureOf(service::reissueApiKey(stack().walletService, wallet.address(),
                                             wallet.shardA(), false))
                .rfind("Credential request failed (403): ", 0),
            0u);
}

// The last argument of reissueApiKey asks for a new key when true and for the current one when
// false. The test shows that a client left without the answer to a true can recover with a false.
TEST(wallet_entry_point, a_rotated_credential_whose_answer_is_lost_can_be_asked_for_again) {
  auto created = runBlocking(ThresholdWallet::create({}, stack().walletService));
  const auto& wallet = created.wallet;
  const std::string hash = "0x" + std::string(64, '5');
  // Shard C is an owner too, yet it may not rotate the credential. The unchanged key read just
  // after shows that the refused attempt altered nothing.
  EXPECT_EQ(failureOf(service::reissueApiKey(stack().walletService, wallet.address(),
                                             created.shardC, true))
                .rfind("Credential request failed (403): ", 0),
            0u);
  auto same = runBlocking(
      service::reissueApiKey(stack().walletService, wallet.address(), wallet.shardA(), false));
  EXPECT_EQ(same.reveal(), wallet.apiKey());

  // The rotation reaches the service, its answer does not: no refusal, and the old key is gone.
  testing::ForwardingProxy proxy(stack().walletService);
  // Drops one answer on exactly this path. The request itself is passed on, so the service rotates
  // the key while the client sees a failed fetch.
  proxy.dropAnswers("/v1/wallets/" + wallet.address() + "/credential/reissue", 1);
  const std::string lost =
      failureOf(service::reissueApiKey(proxy.baseUrl(), wallet.address(), wallet.shardA(), true));
  EXPECT_EQ(lost.rfind("Failed to fetch", 0), 0u) << lost;
  EXPECT_EQ(proxy.dropped(), 1);
  // The wallet object still holds the old key. The 401 proves that the rotation took effect
  // although its answer never arrived.
  EXPECT_EQ(failureOf(wallet.signUserOp(hash)).rfind("Co-signer failed (401): ", 0), 0u);

  // Asks the service directly, not through the proxy, and with false, so that the key from the
  // lost answer is returned and not replaced once more.
  auto fresh = runBlocking(
      service::reissueApiKey(stack().walletService, wallet.address(), wallet.shardA(), false));
  EXPECT_NE(fresh.reveal(), wallet.apiKey());
  // Shows the fetched key is accepted where the old one was refused, with the same wallet and the
  // same hash.
  auto signature = runBlocking(withApiKey(wallet, std::string(fresh.reveal())).signUserOp(hash));
  // Two 65-byte signatures in hex after "0x": 2 + 2 * 130 = 262.
  EXPECT_EQ(signature.size(), 262u);
}

}  // namespace
}  // namespace varkesto::wallet
