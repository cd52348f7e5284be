/*
 * Writes the exit kit: a text with the public facts of a wallet and a worked example, first for
 * people, then as JSON for programs. One example operation is built from the given facts, and its
 * hash, digest and call data go into both halves, so the two agree. The people's half is a
 * template whose {name} marks are filled from a table of strings; the JSON half is built member by
 * member in the order it is printed. A change to a fact or a step has to be made in both halves.
 */
#include "state/exit_kit.hpp"

#include <nlohmann/json.hpp>

#include "wallet/abi.hpp"
#include "wallet/address.hpp"
#include "wallet/hex.hpp"
#include "wallet/personal_sign.hpp"
#include "wallet/pre_verification_gas.hpp"

namespace varkesto::state {
namespace {

using Json = nlohmann::ordered_json;
using wallet::Uint256;

// Also written out as "1 USDG" in the worked example's heading, so the two must change together.
constexpr std::uint64_t kExampleUsdg = 1'000'000;  // 1 USDG, 6 decimals

// Hashes the canonical signature, names and types without parameter names, so the printed selector
// follows the same ABI description that encodes the calls.
std::string selectorOf(const wallet::AbiFunction& f) {
  return wallet::bytesToHex(wallet::functionSelector(wallet::canonicalSignature(f)));
}

// The hash is decoded to its 32 bytes before the EIP-191 prefix is applied. Hashing the hex text
// instead would sign a 66-character message and give another digest.
std::string digestOf(const std::string& userOpHash) {
  return wallet::bytesToHex(wallet::hashPersonalMessage(wallet::hexToBytes(userOpHash)));
}

// Each {name} here needs an entry of the same name in the fill table of exitKitText; a mark
// without one would be printed as it stands. In this raw literal backslashes are printed as
// written, so \x19 and \n32 reach the reader as text, and a closing parenthesis directly followed
// by a double quote would end the string.
const char* const kPeopleText = R"(VARKESTO EXIT KIT

This file lets you move the funds of your wallet with two of its three keys, Shard A (the device
key on your computer) and Shard C (your recovery key), without the wallet service: with this
program or with any EVM tool. It holds no key, only public facts; keep it with your Shard C
backup. A newer kit replaces this one after any change of keys.

THE WALLET
  Wallet (smart account)  {wallet}
  Chain                   {chainName}, chain id {chainId}
  EntryPoint (ERC-4337)   {entryPoint} (version 0.6)
  USDG token              {usdg} (6 decimals)
  Account code hash       {codeHash} (keccak256 of eth_getCode of the wallet)
  Shard A (device)        {shardA}
  Shard B (service)       {shardB}
  Shard C (recovery)      {shardC}
The account accepts an operation signed by any two different shards among A, B and C. Check
the code hash and the account's shardA(), shardB() and shardC() on chain before you rely on them.

WITH THIS PROGRAM
  Emergency transfer (Shard Health): type Shard C (it is checked against the account's shardC()
  on chain first), choose the recipient and an amount or Everything; Shard A and Shard C sign,
  and the device key sends the operation itself. The device key needs a little ETH for the
  transaction's gas; the program shows its address.

WITH ANY EVM TOOL
1. Nonce. Call EntryPoint.getNonce(address sender, uint192 key) (selector 0x35567e1a) with the
   wallet and key 0. A nonce is key << 64 | sequence: the high 192 bits are the key, the low 64
   bits count the operations of that key.
2. Call data, the call the account makes (selectors are keccak256 of the signature, 4 bytes):
     execute(address target, uint256 value, bytes data)              {executeSelector}
       ETH:  execute(recipient, amount in wei, "")
       USDG: execute(USDG, 0, transfer(recipient, amount))   transfer(address,uint256) {transferSelector}
     executeBatch(address[] targets, uint256[] values, bytes[] datas) {executeBatchSelector}
       Everything: executeBatch([recipient, USDG], [ETH amount, 0], ["", transfer(recipient, all USDG)])
   ABI encoding: a head of one 32-byte word per argument (the value, or for bytes and arrays the
   byte offset of its tail from the start of the head), then the tails: bytes as a length word
   and the data padded to 32 bytes; an array as its length word and its elements encoded as one
   such tuple.
3. The user operation (EntryPoint v0.6), fields in this order: sender, nonce, initCode (empty),
   callData, callGasLimit, verificationGasLimit, preVerificationGas, maxFeePerGas,
   maxPriorityFeePerGas, paymasterAndData (empty), signature.
   The EntryPoint holds back a prefund of (callGasLimit + verificationGasLimit +
   preVerificationGas) x maxFeePerGas: first from the wallet's deposit there
   (EntryPoint.balanceOf(wallet)), the rest the account pays from its ETH; what is not used stays
   as its deposit. For Everything, send the ETH balance less (prefund - deposit), if positive.
4. The user operation hash:
     packed = abi.encode(sender, nonce, keccak256(initCode), keccak256(callData), callGasLimit,
              verificationGasLimit, preVerificationGas, maxFeePerGas, maxPriorityFeePerGas,
              keccak256(paymasterAndData))
     userOpHash = keccak256(abi.encode(keccak256(packed), entryPoint, chainId))
5. Signatures: Shard A and Shard C each sign the EIP-191 message of the 32 bytes of userOpHash,
   digest = keccak256("\x19Ethereum Signed Message:\n32" || userOpHash), as r || s || v (65 bytes,
   v 27 or 28, s in the lower half). signature = Shard A's 65 bytes then Shard C's (130 bytes).
6. Send: any account with ETH for gas (the device key, for instance) calls
     handleOps((address,uint256,bytes,bytes,uint256,uint256,uint256,uint256,uint256,bytes,bytes)[] ops,
               address beneficiary)                                 {handleOpsSelector}
   on the EntryPoint with [the signed operation] and itself as beneficiary: the EntryPoint pays
   the beneficiary the operation's gas cost from the prefund. Price the transaction at the
   operation's own fees. No bundler and no wallet service take part.

WORKED EXAMPLE: 1 USDG to {recipient} at nonce {nonce}
  callData (selector, then its 32-byte words)
    {callData}
  callGasLimit          {callGasLimit}
  verificationGasLimit  {verificationGasLimit}
  preVerificationGas    {preVerificationGas}
  maxFeePerGas          {maxFeePerGas}
  maxPriorityFeePerGas  {maxPriorityFeePerGas}
  userOpHash            {userOpHash}
  EIP-191 digest        {digest}
The fees and the nonce are those of the day this kit was written: read them again when you use
it, and the hash changes with them.

The JSON below says the same for programs.
)";

// Call data as people read it: the selector, then one 32-byte word a line.
std::string inWords(const std::string& hex) {
  // The first 10 characters are "0x" and the selector's 8 digits; each further 64 digits are one
  // word. The example's execute call has three head words, a length word and 68 bytes of transfer
  // data padded to three words, so seven lines follow the selector. The four spaces match the
  // indent of {callData} in the template.
  std::string out = hex.substr(0, 10);
  for (std::size_t at = 10; at < hex.size(); at += 64) out += "\n    " + hex.substr(at, 64);
  return out;
}

// Fills every occurrence of each mark in a copy of the template, name after name in table order.
std::string replaced(std::string text, const Json& values) {
  for (const auto& [name, value] : values.items()) {
    const std::string key = "{" + name + "}";
    // A string is taken without the quotes that dump() would put around it.
    const std::string with = value.is_string() ? value.get<std::string>() : value.dump();
    // The search resumes after the inserted value, so a value that contains its own mark cannot
    // make the loop run forever.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + with.size()))
      text.replace(at, key.size(), with);
  }
  return text;
}

}  // namespace

// Builds the example from the inside out: the token transfer becomes the data of the account's
// execute call, and that call becomes the operation's call data. The operation is for reading and
// hashing; it is not signed or sent here.
wallet::UserOperation exitKitExample(const ExitKitFacts& f) {
  auto transfer = wallet::encodeFunctionCall(wallet::abi::transfer,
                                             {f.exampleRecipient, Uint256(kExampleUsdg)});
  // The target is the token contract and the ETH value is 0, because the recipient and the amount
  // are inside the transfer data.
  auto callData = wallet::encodeFunctionCall(wallet::abi::execute,
                                             {f.usdg, Uint256(0), wallet::hexToBytes(transfer)});
  auto op = wallet::fillUserOpDefaults({.sender = f.walletAddress,
                                        .callData = callData,
                                        .nonce = f.nonce,
                                        .maxFeePerGas = f.fees.maxFeePerGas,
                                        .maxPriorityFeePerGas = f.fees.maxPriorityFeePerGas});
  // Set last, since it is worked out from the filled operation, and before any hashing, since the
  // user operation hash covers this field.
  op.preVerificationGas = wallet::chosenPreVerificationGas(op);
  return op;
}

std::string exitKitText(const ExitKitFacts& f) {
  const wallet::UserOperation op = exitKitExample(f);
  // The hash binds the operation to this EntryPoint and chain; the same fields on another chain
  // give another hash.
  const std::string hash = wallet::getUserOpHash(op, f.entryPoint, f.chainId);
  // The local string does not get in the way of the namespace of the same name: before :: only
  // namespaces and types are looked up. The other addresses are printed as the facts give them.
  const std::string wallet = wallet::checksumAddress(f.walletAddress);

  // Json is nlohmann's ordered_json, so members are printed in the order they are assigned below;
  // the plain json type would sort them by name.
  Json json;
  json["kind"] = "varkesto-exit-kit";
  json["version"] = 1;
  json["wallet"] = wallet;
  json["chainId"] = f.chainId;
  json["chainName"] = f.chainName;
  json["entryPoint"] = f.entryPoint;
  json["entryPointVersion"] = "0.6";
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, here
  // and in the similar lists below.
  json["usdg"] = {{"address", f.usdg}, {"decimals", 6}};
  json["codeHash"] = f.codeHash;
  json["shards"] = {{"A", f.shardA}, {"B", f.shardB}, {"C", f.shardC}};
  json["signers"] = "any two different shards; this kit: Shard A then Shard C";
  // With key 0 the nonce is just the sequence; key 1 and sequence 2 would give 2^64 + 2. The
  // selector is a literal here and in the people's text, not computed like the others, so both
  // copies must agree.
  json["nonce"] = {{"call", "getNonce(address,uint192)"},
                   {"selector", "0x35567e1a"},
                   {"key", "0"},
                   {"rule", "nonce = key << 64 | sequence (key: high 192 bits, sequence: low 64)"}};
  Json functions = Json::object();
  // Keyed by function name, so a second function with the same name, an overload, would replace
  // the first entry.
  for (const auto* fn : {&wallet::abi::execute, &wallet::abi::executeBatch, &wallet::abi::handleOps,
                         &wallet::abi::transfer})
    functions[fn->name] = {{"signature", wallet::canonicalSignature(*fn)},
                           {"selector", selectorOf(*fn)}};
  json["functions"] = functions;
  // Plain strings, not pairs, make this an array. The order matters: it is the order of the
  // tuple's eleven members in handleOps, and a tool that encodes them otherwise produces a
  // different call.
  json["userOpFields"] = {"sender",
                          "nonce",
                          "initCode",
                          "callData",
                          "callGasLimit",
                          "verificationGasLimit",
                          "preVerificationGas",
                          "maxFeePerGas",
                          "maxPriorityFeePerGas",
                          "paymasterAndData",
                          "signature"};
  // The signature is left out of the hash because it signs that hash. The three byte strings enter
  // as their keccak256, so the inner encoding is always ten 32-byte words.
  json["userOpHash"] =
      "keccak256(abi.encode(keccak256(abi.encode(sender, nonce, keccak256(initCode), "
      "keccak256(callData), callGasLimit, verificationGasLimit, preVerificationGas, maxFeePerGas, "
      "maxPriorityFeePerGas, keccak256(paymasterAndData))), entryPoint, chainId))";
  // The doubled backslashes put a literal \x19 and \n32 into the value. dump() escapes them once
  // more, and a JSON parser gives back the readable form.
  json["signature"] =
      "Shard A's then Shard C's 65-byte r||s||v (v 27 or 28, low s) signature of "
      "keccak256(\"\\x19Ethereum Signed Message:\\n32\" || userOpHash)";
  json["send"] = "handleOps([signedOp], beneficiary) on the EntryPoint from any funded account";
  // The amount is a string in the token's smallest unit, "1000000" for 1 USDG, unlike the heading
  // of the people's text, which names whole units.
  Json example = {{"asset", "USDG"},
                  {"amount", std::to_string(kExampleUsdg)},
                  {"recipient", f.exampleRecipient},
                  {"userOp", wallet::toWireUserOp(op)},
                  {"userOpHash", hash},
                  {"digest", digestOf(hash)}};
  json["example"] = example;

  // Numbers are turned into decimal strings here, and the fees get their unit, so replaced()
  // inserts each value as written. The nonce and gas figures are read from the finished operation,
  // not the facts, so they are the ones the hash covers.
  const Json fill = {{"wallet", wallet},
                     {"chainName", f.chainName},
                     {"chainId", std::to_string(f.chainId)},
                     {"entryPoint", f.entryPoint},
                     {"usdg", f.usdg},
                     {"codeHash", f.codeHash},
                     {"shardA", f.shardA},
                     {"shardB", f.shardB},
                     {"shardC", f.shardC},
                     {"executeSelector", selectorOf(wallet::abi::execute)},
                     {"transferSelector", selectorOf(wallet::abi::transfer)},
                     {"executeBatchSelector", selectorOf(wallet::abi::executeBatch)},
                     {"handleOpsSelector", selectorOf(wallet::abi::handleOps)},
                     {"recipient", f.exampleRecipient},
                     {"nonce", op.nonce.str()},
                     {"callData", inWords(op.callData)},
                     {"callGasLimit", op.callGasLimit.str()},
                     {"verificationGasLimit", op.verificationGasLimit.str()},
                     {"preVerificationGas", op.preVerificationGas.str()},
                     {"maxFeePerGas", op.maxFeePerGas.str() + " wei"},
                     {"maxPriorityFeePerGas", op.maxPriorityFeePerGas.str() + " wei"},
                     {"userOpHash", hash},
                     {"digest", digestOf(hash)}};
  // The marker stands on a line of its own with nothing but the JSON after it, so a program can
  // find it and parse the rest. dump(2) indents by two spaces and throws if a string, such as the
  // chain name, is not valid UTF-8.
  return replaced(kPeopleText, fill) + "\n" + std::string(kExitKitJsonMarker) + "\n" +
         json.dump(2) + "\n";
}

}  // namespace varkesto::state
