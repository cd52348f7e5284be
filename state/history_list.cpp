/*
 * Keeps a wallet's history as database rows and makes the same changes on lists in memory. Stored
 * changes run inside changeRows, which opens the write transaction and moves an old list to rows
 * before anything else; a change to one entry goes on through changeEntry, which edits its JSON.
 * The order rests on a number per row, its place, higher for newer: a new record goes on top,
 * while found receives are fitted between their neighbours by time. Reading may write too, since
 * it triggers the same move.
 */
#include "state/history_list.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "platform/json_reading.hpp"
#include "state/history_migration.hpp"
#include "state/history_rows.hpp"
#include "state/local_store.hpp"

namespace varkesto::state {
namespace {

using Json = nlohmann::ordered_json;

std::string entryText(const Json& entry) {
  // Typed text is stored as typed; invalid UTF-8 is replaced rather than failing the record.
  return entry.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Gives nullopt for an entry that is no object or has no numeric timestamp; gapsFor then steps
// over that row instead of comparing its time.
std::optional<double> entryTime(const Json& entry) {
  auto time = entry.is_object() ? entry.find("timestamp") : entry.end();
  if (time == entry.end() || !time->is_number()) return std::nullopt;
  return time->get<double>();
}

// Time and text come from the same JSON, so the row's time agrees with the entry it stores.
HistoryRow rowOf(const TransactionRecord& record, double place) {
  Json entry = recordJson(record);
  return {.id = record.id, .place = place, .at = entryTime(entry), .record = entryText(entry)};
}

// Runs `change` on the rows of `address` inside one write transaction, after the one move of
// its old list.
void changeRows(LocalStore& store, std::string_view address,
                const std::function<void(sqlite3*, const std::string& wallet)>& change) {
  if (address.empty()) throw StateError("Failed to write local store: no wallet address");
  store.transaction(historyKey(address), [&](sqlite3* db) {
    // Has to come before `change`: while the wallet's marker is missing, the move deletes its
    // rows, and a change made earlier would go with them.
    moveHistoryToRows(store, db, address);
    change(db, walletColumn(address));
  });
}

// Reads the entry `id` and stores what `change` makes of it, in one write transaction.
std::optional<TransactionRecord> changeEntry(LocalStore& store, std::string_view address,
                                             std::string_view id,
                                             const std::function<void(Json&)>& change) {
  std::optional<TransactionRecord> now;
  changeRows(store, address, [&](sqlite3* db, const std::string& wallet) {
    auto text = rowRecord(db, wallet, id);
    if (!text) return;
    // Text that cannot be parsed becomes a null Json, which is no object, so the entry stays as
    // stored and the caller gets nullopt.
    Json entry = platform::tryReadJson(*text, {.maxBytes = SIZE_MAX}).value_or(Json());
    if (!entry.is_object()) return;
    change(entry);
    std::string written = entryText(entry);
    setRowRecord(db, wallet, id, written, entryTime(entry));
    // parseHistory takes an array, hence the brackets. The caller gets the record as a later
    // reading would give it, or nullopt when parseHistory does not accept it.
    auto parsed = parseHistory("[" + written + "]");
    if (!parsed.empty()) now = std::move(parsed.front());
  });
  return now;
}

// Where each of `order` (newest first) goes: the places of its newer and older neighbours.
struct Gap {
  // Without `newer` the gap lies above the first row, without `older` below the last; an empty
  // history has neither.
  std::optional<double> newer, older;
};

// One walk serves all of `order`, since both run newest first. With rows at place 3 (time 300) and
// place 2 (time 100), records timed 200 and 150 both get the gap 3 to 2, and one timed 50 gets
// `newer` 2 and no `older`.
std::vector<Gap> gapsFor(sqlite3* db, const std::string& wallet,
                         const std::vector<const TransactionRecord*>& order) {
  std::vector<Gap> gaps;
  std::optional<double> newer;
  // Entries this version cannot read keep their place; only readable times are compared.
  walkPlaces(db, wallet, [&](double place, std::optional<double> at) {
    if (at)
      while (gaps.size() < order.size() && *at < static_cast<double>(order[gaps.size()]->timestamp))
        gaps.push_back({newer, place});
    // Moves on for a row without a time too; otherwise a gap could span that row and a new record
    // could land on either side of it.
    newer = place;
    return gaps.size() < order.size();
  });
  while (gaps.size() < order.size()) gaps.push_back({newer, std::nullopt});
  return gaps;
}

// Places for the records of one gap, evenly between its neighbours; nothing when they are too
// close for doubles to part them.
std::optional<std::vector<double>> spread(const Gap& gap, std::size_t count) {
  std::vector<double> places;
  const double n = static_cast<double>(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double k = static_cast<double>(i);
    // The newest record (k = 0) gets the highest place. Two records between 3 and 2 get about 2.67
    // and 2.33; below 3 with nothing older, 2 and 1; above 2 with nothing newer, 4 and 3; in an
    // empty history, 2 and 1.
    double place = gap.newer && gap.older
                       ? *gap.newer - (*gap.newer - *gap.older) * (k + 1) / (n + 1)
                   : gap.newer ? *gap.newer - (k + 1)
                   : gap.older ? *gap.older + (n - k)
                               : n - k;
    // Places must fall strictly, or the order would be lost; rounding in a narrow gap can make one
    // equal to its neighbour.
    if ((gap.newer && place >= *gap.newer) || (gap.older && place <= *gap.older) ||
        (!places.empty() && place >= places.back()))
      return std::nullopt;
    places.push_back(place);
  }
  return places;
}

// The places of `order`, or nothing when some gap is too narrow.
std::optional<std::vector<double>> placesFor(sqlite3* db, const std::string& wallet,
                                             const std::vector<const TransactionRecord*>& order) {
  auto gaps = gapsFor(db, wallet, order);
  std::vector<double> places;
  for (std::size_t first = 0; first < gaps.size();) {
    // Records sharing a gap stand side by side in `order` and are spread together; one at a time,
    // each would get the same midpoint.
    std::size_t end = first;
    while (end < gaps.size() && gaps[end].newer == gaps[first].newer &&
           gaps[end].older == gaps[first].older)
      ++end;
    auto some = spread(gaps[first], end - first);
    if (!some) return std::nullopt;
    places.insert(places.end(), some->begin(), some->end());
    first = end;
  }
  return places;
}

}  // namespace

void appendRecord(LocalStore& store, std::string_view address, const TransactionRecord& record) {
  changeRows(store, address, [&](sqlite3* db, const std::string& wallet) {
    // Goes on top whatever its timestamp. The move numbers an old list of 5 from 5 down to 1, so
    // the next record gets 6; the first in an empty history gets 1.
    insertRow(db, wallet, rowOf(record, newestPlace(db, wallet).value_or(0) + 1));
  });
}

std::optional<TransactionRecord> updateRecord(LocalStore& store, std::string_view address,
                                              std::string_view id, std::string_view status,
                                              std::optional<std::string> reason,
                                              const std::optional<Tracking>& tracking) {
  return changeEntry(store, address, id, [&](Json& entry) {
    entry["status"] = status;
    // A missing reason removes the member, so the reason of an earlier status does not outlive it.
    if (reason)
      entry["reason"] = *reason;
    else
      entry.erase("reason");
    if (tracking) writeTracking(entry, *tracking);
  });
}

std::optional<TransactionRecord> markRecord(LocalStore& store, std::string_view address,
                                            std::string_view id, const ChainMark& mark) {
  return changeEntry(store, address, id, [&](Json& entry) { writeChainMark(entry, mark); });
}

std::vector<TransactionRecord> addReceives(LocalStore& store, std::string_view address,
                                           const std::vector<TransactionRecord>& found) {
  std::vector<TransactionRecord> fresh;
  changeRows(store, address, [&](sqlite3* db, const std::string& wallet) {
    fresh.clear();
    std::unordered_set<std::string> ids;
    // Of several found records with one id the first counts. An id already stored is passed over,
    // because inserting it would replace the entry and what was written to it since.
    for (const auto& record : found)
      if (ids.insert(record.id).second && !rowRecord(db, wallet, record.id))
        fresh.push_back(record);
    if (fresh.empty()) return;
    // gapsFor relies on this order; the stable sort leaves records of equal time as they were
    // found.
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
    std::vector<const TransactionRecord*> order;
    for (const auto& record : fresh) order.push_back(&record);
    auto places = placesFor(db, wallet, order);
    if (!places) {
      // Many records went between the same two: part them all again.
      renumberRows(db, wallet);
      // Renumbering changed the places, so the gaps have to be read again.
      places = placesFor(db, wallet, order);
    }
    if (!places) throw StateError("Failed to write local store: no place left in the history");
    for (std::size_t i = 0; i < order.size(); ++i)
      insertRow(db, wallet, rowOf(*order[i], (*places)[i]));
  });
  return fresh;
}

std::string storedHistoryText(LocalStore& store, std::string_view address) {
  if (address.empty()) return "[]";
  std::string text;
  // The first reading moves the old list; a store that cannot be written shows it as it is.
  if (!store.get(historyRowsKey(address))) {
    try {
      // An empty change is enough, as changeRows does the move itself.
      changeRows(store, address, [](sqlite3*, const std::string&) {});
    } catch (const StateError&) {
      auto old = store.get(historyKey(address));
      auto list = old ? platform::tryReadJson(*old, {.maxBytes = SIZE_MAX}) : std::nullopt;
      return list && list->is_array() ? *old : "[]";
    }
  }
  // Reached only once the rows are the history: the marker was there, or the move has just
  // succeeded.
  store.read(historyKey(address), [&](sqlite3* db) { text = rowsText(db, walletColumn(address)); });
  return text;
}

void clearHistory(LocalStore& store, std::string_view address) {
  // The move sets the marker first, so a later call cannot bring the old list back as rows.
  changeRows(store, address, [&](sqlite3* db, const std::string& wallet) {
    deleteRows(db, wallet);
    store.set(historyKey(address), "[]");
  });
}

std::string operationKey(const TransactionRecord& record) {
  if (record.type == "receive" || !record.hash) return "";
  return *record.hash + " " + record.asset;
}

void updateInMemory(RecordList& list, std::string_view id, std::string_view status,
                    std::optional<std::string> reason, const std::optional<Tracking>& tracking) {
  for (auto& record : list) {
    if (record.id != id) continue;
    if (tracking) setTracking(record, *tracking);
    record.status = status;
    record.reason = reason;
  }
}

void markInMemory(RecordList& list, std::string_view id, const ChainMark& mark) {
  for (auto& record : list)
    if (record.id == id) record.chain = mark;
}

void replaceInMemory(RecordList& list, const TransactionRecord& record) {
  for (auto& r : list)
    if (r.id == record.id) r = record;
}

// Changes to the copy reach `list` only through replaceInMemory.
RecordList recordCopy(const RecordList& list, std::string_view id) {
  for (const auto& r : list)
    if (r.id == id) return {r};
  return {};
}

void insertInMemory(std::vector<TransactionRecord>& list,
                    const std::vector<TransactionRecord>& added) {
  if (added.empty()) return;
  std::vector<TransactionRecord> merged;
  merged.reserve(list.size() + added.size());
  auto next = added.begin();
  for (auto& record : list) {
    // Strict as in gapsFor, so on equal times the listed record stays above. A list timed 300, 100
    // with 200, 100 added becomes 300, 200, 100 (listed), 100 (added).
    for (; next != added.end() && record.timestamp < next->timestamp; ++next)
      merged.push_back(*next);
    merged.push_back(std::move(record));
  }
  merged.insert(merged.end(), next, added.end());
  list = std::move(merged);
}

std::vector<TransactionRecord> readHistory(LocalStore& store, std::string_view address) {
  // storedHistoryText already copes with a failed move; this catch covers a store that cannot be
  // read either.
  try {
    return parseHistory(storedHistoryText(store, address));
  } catch (const StateError&) {
    return {};
  }
}

}  // namespace varkesto::state
