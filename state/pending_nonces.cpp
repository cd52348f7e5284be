/*
 * Keeps each wallet's pending nonces in one JSON object under a single store key. A change
 * rewrites the whole object: readAll parses it, entriesOf turns one wallet's array into checked
 * entries, and writeEntries puts the array back beside the other wallets' arrays. Counting and
 * choosing a nonce get by without a readable store, while remembering and forgetting pass its
 * errors on to the caller.
 */
#include "state/pending_nonces.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "wallet/hex.hpp"

namespace varkesto::state {
namespace {

using nlohmann::json;

// Every lookup and write goes through this, so two spellings of an address that differ in case
// share one array.
std::string walletKey(std::string_view wallet) {
  return wallet::lowerCase(wallet);
}

/// The whole stored object; an empty one when absent or not an object.
json readAll(LocalStore& store) {
  auto text = store.get(kPendingNoncesKey);
  if (!text) return json::object();
  // The false turns parse exceptions off: broken text gives a discarded value, which is no object
  // and so reads as empty.
  json all = json::parse(*text, nullptr, false);
  return all.is_object() ? all : json::object();
}

std::vector<PendingNonce> entriesOf(const json& all, const std::string& key) {
  std::vector<PendingNonce> entries;
  auto list = all.find(key);
  if (list == all.end() || !list->is_array()) return entries;
  for (const json& item : *list) {
    if (!item.is_object()) continue;
    auto nonce = item.find("nonce");
    auto hash = item.find("userOpHash");
    auto at = item.find("acceptedAt");
    // Nonce and time are required, the hash is not: without one the entry still holds its nonce.
    if (nonce == item.end() || !nonce->is_string() || at == item.end() || !at->is_number_integer())
      continue;
    const std::string& digits = nonce->get_ref<const std::string&>();
    // 2^256 - 1 has 78 decimal digits, so longer text is refused unparsed; 78 digits can still be
    // too large, which the catch below handles.
    if (digits.empty() || digits.size() > 78 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    try {
      entries.push_back(
          {.nonce = wallet::Uint256(digits),
           .userOpHash = hash != item.end() && hash->is_string() ? hash->get<std::string>() : "",
           .acceptedAt = at->get<std::int64_t>()});
    } catch (const std::exception&) {
      // Wider than 256 bits: not a nonce.
    }
  }
  return entries;
}

// The array is rebuilt from the entries alone, so items that entriesOf skipped disappear with this
// write.
void writeEntries(LocalStore& store, json all, const std::string& key,
                  const std::vector<PendingNonce>& entries) {
  if (entries.empty()) {
    all.erase(key);
  } else {
    json list = json::array();
    for (const auto& e : entries)
      list.push_back(
          {{"nonce", e.nonce.str()}, {"userOpHash", e.userOpHash}, {"acceptedAt", e.acceptedAt}});
    all[key] = std::move(list);
  }
  // The last wallet's last entry takes the store key with it.
  if (all.empty())
    store.remove(kPendingNoncesKey);
  else
    store.set(kPendingNoncesKey, all.dump());
}

}  // namespace

std::vector<PendingNonce> readPendingNonces(LocalStore& store, std::string_view wallet) {
  try {
    return entriesOf(readAll(store), walletKey(wallet));
  } catch (const std::exception&) {
    return {};
  }
}

// Counts entries on all nonce keys, including ones the chain has passed that have not been dropped
// yet.
std::size_t pendingCount(LocalStore& store, std::string_view wallet) {
  return readPendingNonces(store, wallet).size();
}

wallet::Uint256 nextUserOpNonce(LocalStore& store, std::string_view wallet,
                                const wallet::Uint256& chainNonce) {
  const std::string address = walletKey(wallet);
  json all;
  std::vector<PendingNonce> entries;
  try {
    all = readAll(store);
    entries = entriesOf(all, address);
  } catch (const std::exception&) {
    return chainNonce;  // nothing known of pending operations: the chain's word
  }
  std::vector<PendingNonce> pending;
  std::vector<wallet::Uint256> held;
  const wallet::Uint256 key = nonceKey(chainNonce);
  for (const auto& e : entries) {
    // Nonces compare only within one key: with the chain at 7, a stored 6 of that key goes and a 7
    // stays, while another key's entry stays whatever its number.
    if (nonceKey(e.nonce) == key && e.nonce < chainNonce) continue;
    pending.push_back(e);
    held.push_back(e.nonce);
  }
  const wallet::Uint256 next = nextOnKey(chainNonce, held).value_or(chainNonce);
  // Written only when something was dropped, so an ordinary call leaves the store alone.
  if (pending.size() != entries.size()) {
    try {
      writeEntries(store, std::move(all), address, pending);
    } catch (const std::exception&) {
    }
  }
  return next;
}

void rememberPendingNonce(LocalStore& store, std::string_view wallet, const PendingNonce& entry) {
  const std::string key = walletKey(wallet);
  json all = readAll(store);
  std::vector<PendingNonce> entries = entriesOf(all, key);
  // Remembering a nonce again moves it to the end with its new hash and time.
  std::erase_if(entries, [&](const PendingNonce& e) { return e.nonce == entry.nonce; });
  entries.push_back(entry);
  writeEntries(store, std::move(all), key, entries);
}

void forgetPendingNonce(LocalStore& store, std::string_view wallet, const wallet::Uint256& nonce) {
  const std::string key = walletKey(wallet);
  json all = readAll(store);
  std::vector<PendingNonce> entries = entriesOf(all, key);
  // Nothing matched, so no write is made that could fail.
  if (std::erase_if(entries, [&](const PendingNonce& e) { return e.nonce == nonce; }) == 0) return;
  writeEntries(store, std::move(all), key, entries);
}

}  // namespace varkesto::state
