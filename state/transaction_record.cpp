/*
 * Converts transaction records to and from the JSON history kept for each account. Reading runs
 * from parseHistory through recordFrom, which leaves tracking and chain members to their own
 * helpers; writing runs from historyText through recordJson. writeTracks and writeChainMark also
 * serve callers that edit one entry already in JSON form, so both routes produce the same members.
 * Members the reader does not know travel in the record's extra text and are added back on
 * writing, so rewriting a history does not lose them.
 */
#include "state/transaction_record.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "platform/json_reading.hpp"
#include "wallet/hex.hpp"
#include "wallet/units.hpp"

namespace varkesto::state {
namespace {

using Json = nlohmann::ordered_json;

// Names recordFrom keeps out of extra. A member that is read but not listed here would also be
// copied into extra, and recordJson would bring its old value back once the field had been
// cleared.
constexpr std::string_view kKnown[] = {
    "id",        "hash",    "type",           "counterparty",    "amount",     "asset",
    "timestamp", "status",  "reason",         "fromBlock",       "priceUsd",   "block",
    "blockHash", "settled", "notSeenMinutes", "transactionHash", "feeCharged", "withdrawsDeposit"};
// A replacement's link and the fees a later one must raise.
constexpr std::string_view kReplacementMembers[] = {"replaces", "cancels", "maxFeePerGas",
                                                    "maxPriorityFeePerGas"};
// Known only when "tracks" names a kind this version reads.
constexpr std::string_view kTrackingMembers[] = {"tracks",   "sender", "nonceKey",
                                                 "sequence", "nonce",  "userOp"};
constexpr std::string_view kTracksOperation = "userOperation";
constexpr std::string_view kTracksTransaction = "transaction";

// A decimal text of at most 256 bits.
std::optional<wallet::Uint256> decimal(const Json& value) {
  // Only strings are taken: a JSON number cannot carry 256 bits exactly.
  if (!value.is_string()) return std::nullopt;
  const auto& digits = value.get_ref<const std::string&>();
  // The largest 256-bit value has 78 digits, so longer text is turned away before it is converted.
  // The digit test also rejects signs, spaces and a 0x prefix.
  if (digits.empty() || digits.size() > 78 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  try {
    return wallet::Uint256(digits);
  } catch (const std::exception&) {
    return std::nullopt;  // wider than 256 bits
  }
}

// The record's tracking members; nothing when absent or of a kind (or shape) not known here.
std::optional<Tracks> tracksFrom(const Json& entry) {
  // An absent member becomes a JSON null, which then fails the same type checks as a member of the
  // wrong type.
  auto member = [&](const char* name) {
    auto it = entry.find(name);
    return it == entry.end() ? Json() : *it;
  };
  const Json kind = member("tracks"), sender = member("sender");
  if (!kind.is_string() || !sender.is_string()) return std::nullopt;
  if (kind == kTracksOperation) {
    auto key = decimal(member("nonceKey")), sequence = decimal(member("sequence"));
    if (!key || !sequence) return std::nullopt;
    // The signed operation is only ever submitted as it was kept; one of another shape is none.
    const Json signedOp = member("userOp");
    // A userOp that is not an object leaves signedOp empty, but the sender and nonce are still
    // tracked.
    return TrackedOperation{sender.get<std::string>(), *key, *sequence,
                            signedOp.is_object() ? signedOp.dump() : ""};
  }
  if (kind == kTracksTransaction) {
    auto nonce = decimal(member("nonce"));
    if (!nonce) return std::nullopt;
    return TrackedTransaction{sender.get<std::string>(), *nonce};
  }
  return std::nullopt;
}

// Erases all tracking members first, so an entry that changes from an operation to a transaction
// keeps no stale nonceKey or sequence. With nothing tracked, the erasing is all that happens.
void writeTracks(Json& entry, const Tracks& tracks) {
  for (auto name : kTrackingMembers) entry.erase(std::string(name));
  if (const auto* op = std::get_if<TrackedOperation>(&tracks)) {
    entry["tracks"] = kTracksOperation;
    entry["sender"] = op->sender;
    entry["nonceKey"] = op->nonceKey.str();
    entry["sequence"] = op->sequence.str();
    if (!op->signedOp.empty()) {
      // Parses without throwing: broken text gives a discarded value, which is no object, so
      // userOp is simply left out.
      Json signedOp = Json::parse(op->signedOp, nullptr, false);
      if (signedOp.is_object()) entry["userOp"] = std::move(signedOp);
    }
  } else if (const auto* tx = std::get_if<TrackedTransaction>(&tracks)) {
    entry["tracks"] = kTracksTransaction;
    entry["sender"] = tx->sender;
    entry["nonce"] = tx->nonce.str();
  }
}

// A number that fits the ms clock; a float beyond int64 would not convert safely.
bool isTime(const Json& value) {
  // An unsigned value above INT64_MAX would turn negative when read as int64, so it is refused.
  if (value.is_number_integer())
    return !value.is_number_unsigned() || value.get<std::uint64_t>() <= INT64_MAX;
  // The limit lies just below 2^63, about 9.223e18. NaN fails the comparison and is refused too.
  return value.is_number_float() && std::abs(value.get<double>()) < 9.2e18;
}

// A malformed member is left out on its own; it never costs the whole record.
ChainMark chainMarkFrom(const Json& entry) {
  ChainMark mark;
  auto block = entry.find("block");
  if (block != entry.end() && block->is_string()) {
    try {
      const wallet::Uint256 number = wallet::parseQuantity(block->get<std::string>());
      // A block above INT64_MAX is treated as absent, and its blockHash is then ignored as well,
      // since the hash is read only beside a block.
      if (number <= INT64_MAX) mark.block = number.convert_to<std::uint64_t>();
    } catch (const std::exception&) {
    }
  }
  auto hash = entry.find("blockHash");
  if (mark.block && hash != entry.end() && hash->is_string()) mark.blockHash = *hash;
  auto settled = entry.find("settled");
  mark.settled = settled != entry.end() && settled->is_boolean() && settled->get<bool>();
  auto minutes = entry.find("notSeenMinutes");
  // The parser stores non-negative integers as unsigned and negative ones as signed, hence two
  // branches; only the unsigned one can exceed int64 and needs the range test.
  if (minutes != entry.end() && minutes->is_number_integer() && !minutes->is_number_unsigned())
    mark.notSeenMinutes = minutes->get<std::int64_t>();
  else if (minutes != entry.end() && minutes->is_number_unsigned() &&
           minutes->get<std::uint64_t>() <= INT64_MAX)
    mark.notSeenMinutes = minutes->get<std::int64_t>();
  auto carrier = entry.find("transactionHash");
  if (carrier != entry.end() && carrier->is_string()) mark.transactionHash = *carrier;
  if (auto fee = entry.find("feeCharged"); fee != entry.end()) mark.feeCharged = decimal(*fee);
  return mark;
}

// Returns nothing when a required member is missing or of the wrong type, which drops the entry.
// Optional members of the wrong type are skipped instead, except hash: when present it must be a
// string.
std::optional<TransactionRecord> recordFrom(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto text = [&](const char* name) -> const std::string* {
    auto it = entry.find(name);
    return it != entry.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string *id = text("id"), *type = text("type"), *counterparty = text("counterparty"),
                    *amount = text("amount"), *asset = text("asset"), *status = text("status");
  auto timestamp = entry.find("timestamp");
  auto hash = entry.find("hash");
  if (!id || !type || !counterparty || !amount || !asset || !status || timestamp == entry.end() ||
      !isTime(*timestamp) || (hash != entry.end() && !hash->is_string()))
    return std::nullopt;
  TransactionRecord record{.id = *id,
                           .hash = std::nullopt,
                           .type = *type,
                           .counterparty = *counterparty,
                           .amount = *amount,
                           .asset = *asset,
                           .timestamp = timestamp->get<std::int64_t>(),
                           .status = *status};
  if (hash != entry.end()) record.hash = hash->get<std::string>();
  if (const std::string* reason = text("reason")) record.reason = *reason;
  if (const std::string* block = text("fromBlock")) record.fromBlock = *block;
  auto price = entry.find("priceUsd");
  if (price != entry.end() && price->is_number() && std::isfinite(price->get<double>()))
    record.priceUsd = price->get<double>();
  auto tracks = tracksFrom(entry);
  if (tracks) record.tracks = *tracks;
  if (const std::string* replaces = text("replaces")) record.replaces = *replaces;
  if (const std::string* cancels = text("cancels")) record.cancels = *cancels;
  if (auto it = entry.find("maxFeePerGas"); it != entry.end()) record.maxFeePerGas = decimal(*it);
  if (auto it = entry.find("maxPriorityFeePerGas"); it != entry.end())
    record.maxPriorityFeePerGas = decimal(*it);
  auto withdraws = entry.find("withdrawsDeposit");
  record.withdrawsDeposit =
      withdraws != entry.end() && withdraws->is_boolean() && withdraws->get<bool>();
  record.chain = chainMarkFrom(entry);
  // Tracking names count as known only if tracksFrom could read them. An entry with an unfamiliar
  // "tracks" kind therefore keeps those members in extra, and recordJson restores them after
  // writeTracks has erased its own.
  auto known = [&](const std::string& key) {
    auto in = [&](const auto& names) {
      return std::find(std::begin(names), std::end(names), key) != std::end(names);
    };
    return in(kKnown) || in(kReplacementMembers) || (tracks && in(kTrackingMembers));
  };
  Json extra = Json::object();
  for (auto it = entry.begin(); it != entry.end(); ++it)
    if (!known(it.key())) extra[it.key()] = it.value();
  // Invalid UTF-8 is replaced, because a strict dump would throw and fail the whole history for
  // one entry.
  if (!extra.empty()) record.extra = extra.dump(-1, ' ', false, Json::error_handler_t::replace);
  return record;
}

}  // namespace

// The suffix is eight hex digits and needs nine chars with the terminator; a random value of 42 at
// time 1000 gives "tx-1000-0000002a".
std::string makeRecordId(std::int64_t nowMs) {
  char suffix[9];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(g_random_int()));
  return "tx-" + std::to_string(nowMs) + "-" + suffix;
}

void setTracking(TransactionRecord& record, const Tracking& tracking) {
  record.hash = tracking.hash;
  // The visit copies whichever kind is held into Tracks, a variant that can also hold nothing.
  std::visit([&](const auto& what) { record.tracks = what; }, tracking.what);
}

// Changes only the hash and the tracking members of the entry; everything else in it stays as it
// was.
void writeTracking(Json& entry, const Tracking& tracking) {
  entry["hash"] = tracking.hash;
  Tracks tracks;
  std::visit([&](const auto& what) { tracks = what; }, tracking.what);
  writeTracks(entry, tracks);
}

// Erases before writing, so a value cleared in the mark also disappears from the entry. This
// matters for an entry edited in place; a fresh one has nothing to erase.
void writeChainMark(Json& entry, const ChainMark& mark) {
  for (const char* name :
       {"block", "blockHash", "settled", "notSeenMinutes", "transactionHash", "feeCharged"})
    entry.erase(name);
  if (mark.block) entry["block"] = wallet::toQuantity(*mark.block);
  if (mark.block && !mark.blockHash.empty()) entry["blockHash"] = mark.blockHash;
  if (mark.settled) entry["settled"] = true;
  if (mark.notSeenMinutes) entry["notSeenMinutes"] = *mark.notSeenMinutes;
  if (!mark.transactionHash.empty()) entry["transactionHash"] = mark.transactionHash;
  if (mark.feeCharged) entry["feeCharged"] = mark.feeCharged->str();
}

// A record without tracking counts as an operation when it is a "send"; one that tracks a plain
// transaction never does.
bool recordsOperation(const TransactionRecord& record) {
  if (std::holds_alternative<TrackedOperation>(record.tracks)) return true;
  return std::holds_alternative<std::monostate>(record.tracks) && record.type == "send";
}

// Differing ids keep a record from matching itself, and a record without a hash matches none.
// Hashes are compared exactly, letter case included.
bool shareOperation(const TransactionRecord& a, const TransactionRecord& b) {
  return a.id != b.id && a.hash && b.hash && *a.hash == *b.hash && recordsOperation(a) &&
         recordsOperation(b);
}

// Moves each record out of the vector, so a long history is not copied.
RecordList recordList(std::vector<TransactionRecord> records) {
  return {std::make_move_iterator(records.begin()), std::make_move_iterator(records.end())};
}

std::string historyKey(std::string_view address) {
  // Lower case makes every spelling of one address lead to the same history.
  return "varkesto_transactions_" + wallet::lowerCase(address);
}

Json recordJson(const TransactionRecord& r) {
  Json entry;
  entry["id"] = r.id;
  if (r.hash) entry["hash"] = *r.hash;
  entry["type"] = r.type;
  entry["counterparty"] = r.counterparty;
  entry["amount"] = r.amount;
  entry["asset"] = r.asset;
  entry["timestamp"] = r.timestamp;
  entry["status"] = r.status;
  if (r.reason) entry["reason"] = *r.reason;
  if (r.fromBlock) entry["fromBlock"] = *r.fromBlock;
  // JSON has no NaN or infinity, so such a price is left out.
  if (r.priceUsd && std::isfinite(*r.priceUsd)) entry["priceUsd"] = *r.priceUsd;
  writeTracks(entry, r.tracks);
  if (r.replaces) entry["replaces"] = *r.replaces;
  if (r.cancels) entry["cancels"] = *r.cancels;
  if (r.maxFeePerGas) entry["maxFeePerGas"] = r.maxFeePerGas->str();
  if (r.maxPriorityFeePerGas) entry["maxPriorityFeePerGas"] = r.maxPriorityFeePerGas->str();
  if (r.withdrawsDeposit) entry["withdrawsDeposit"] = true;
  writeChainMark(entry, r.chain);
  // Extra comes last and fills only names not yet present, so it can never override a field of the
  // record.
  if (!r.extra.empty()) {
    Json extra = Json::parse(r.extra, nullptr, false);
    if (extra.is_object())
      for (auto it = extra.begin(); it != extra.end(); ++it)
        if (!entry.contains(it.key())) entry[it.key()] = it.value();
  }
  return entry;
}

std::string canonicalAmount(std::string_view text) {
  // Read with as many decimals as the text has, so nothing is rounded.
  const auto dot = text.find('.');
  // Counts the characters after the dot: "1.50" gives 2, so it is read as 150 units of two places,
  // while "7" gives 0.
  const std::size_t decimals = dot == std::string_view::npos ? 0 : text.size() - dot - 1;
  // Bounds the scale of the conversion; longer fractions are returned as they came, like text that
  // does not parse.
  if (decimals > 100) return std::string(text);
  try {
    const auto places = static_cast<unsigned>(decimals);
    return wallet::formatUnits(wallet::parseUnits(text, places), places);
  } catch (const std::exception&) {
    return std::string(text);
  }
}

std::string historyText(const std::vector<TransactionRecord>& records) {
  Json list = Json::array();
  for (const auto& r : records) list.push_back(recordJson(r));
  // Typed text is stored as typed; invalid UTF-8 is replaced rather than failing the record.
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<TransactionRecord> parseHistory(std::string_view text) {
  std::vector<TransactionRecord> records;
  // Our own writing: no size limit, so a long history is never read as none; the nesting is
  // bounded all the same, since the store may have been altered.
  auto list = platform::tryReadJson(text, {.maxBytes = SIZE_MAX});
  // Text that is unreadable or not an array yields an empty history rather than an error.
  if (!list || !list->is_array()) return records;
  for (const auto& entry : *list)
    if (auto record = recordFrom(entry)) records.push_back(std::move(*record));
  return records;
}

}  // namespace varkesto::state
