#include "state/history_csv.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <unordered_map>
#include <utility>

#include "state/display_format.hpp"
#include "wallet/address.hpp"
#include "wallet/units.hpp"

namespace varkesto::state {
namespace {

std::string valueUsd(const TransactionRecord& r) {
  // Nothing moved: a value would count money that never left.
  if (r.status == kFailed || r.status == kReplaced || r.status == kCancelled) return "";
  double amount = readNumber(r.amount);
  if (!std::isfinite(amount)) return std::string(kUnknown);
  if (r.asset == "USDG") return fixedText(amount, 2);
  if (r.asset == "ETH" && r.priceUsd) return fixedText(amount * *r.priceUsd, 2);
  return std::string(kUnknown);
}

std::string typeText(const TransactionRecord& r) {
  return r.withdrawsDeposit ? std::string(kDepositWithdrawalType) : r.type;
}

// One case for every row, so a spreadsheet groups a counterparty's rows together.
std::string counterpartyText(const std::string& text) {
  try {
    return wallet::checksumAddress(text);
  } catch (const std::exception&) {
    return text;
  }
}

std::string transactionHash(const TransactionRecord& r) {
  if (!r.chain.transactionHash.empty()) return r.chain.transactionHash;
  return recordsOperation(r) ? "" : r.hash.value_or("");
}

// `carrier`: the record of the same operation whose row holds the fee, when not `r` itself.
std::string feeText(const TransactionRecord& r, const TransactionRecord* carrier) {
  if (carrier) return "charged on the " + carrier->asset + " row";
  if (!r.chain.feeCharged) return std::string(kUnknown);
  return wallet::formatEther(wallet::BigInt(*r.chain.feeCharged));
}

// The length of the UTF-8 character at the start of `text` and its code point; length 0 when
// the bytes there are no character (a stray or cut byte, an overlong form, a surrogate).
std::pair<std::size_t, char32_t> utf8At(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {1, lead};
  std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                       : lead >= 0xe0 && lead <= 0xef ? 3
                       : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                      : 0;
  if (length == 0 || text.size() < length) return {0, 0};
  char32_t code = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return {0, 0};
    code = (code << 6) | (byte(i) & 0x3f);
  }
  bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return {0, 0};
  return {length, code};
}

// Characters a cell drops: controls can hide or break a cell (C0 with line breaks and tabs, DEL,
// C1), and a bidi embedding, override or isolate makes "0x12...cba" read as "0x12...abc".
bool dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string csvField(std::string_view text) {
  std::string field;
  field.reserve(text.size());
  while (!text.empty()) {
    auto [length, code] = utf8At(text);
    if (length == 0)
      field += "\xef\xbf\xbd";  // U+FFFD: a byte that is no character can join no other
    else if (!dropped(code))
      field += text.substr(0, length);
    text.remove_prefix(length == 0 ? 1 : length);
  }
  if (!field.empty() && std::string_view("=+-@").find(field[0]) != std::string_view::npos)
    field.insert(0, 1, '\'');
  if (field.find_first_of(",\"") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string utcDateText(std::int64_t ms) {
  // Rounded down, so a time before the epoch keeps its date; ms - 999 would overflow near the
  // smallest value.
  std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  if (!gmtime_r(&seconds, &tm) || tm.tm_year < 1 - 1900 || tm.tm_year > 9999 - 1900)
    return std::string(kUnknown);
  char buffer[80];  // room for any int the compiler sees, though the years checked take 4 digits
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

std::string historyCsv(const RecordList& records, const AddressBook& book) {
  std::string out;
  auto line = [&](const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) out += ',';
      out += csvField(fields[i]);
    }
    out += "\r\n";
  };
  line({std::begin(kHistoryCsvColumns), std::end(kHistoryCsvColumns)});
  // An operation's one fee goes on its first row: a sum of the column counts it once.
  std::unordered_map<std::string, const TransactionRecord*> firstOfOperation;
  for (const auto& r : records) {
    const TransactionRecord* carrier = nullptr;
    if (recordsOperation(r) && r.hash) {
      auto [first, added] = firstOfOperation.try_emplace(*r.hash, &r);
      if (!added) carrier = first->second;
    }
    const auto* entry = findContact(book, r.counterparty);
    line({utcDateText(r.timestamp), typeText(r), counterpartyText(r.counterparty),
          entry ? entry->name : "", canonicalAmount(r.amount), r.asset, r.status,
          transactionHash(r), recordsOperation(r) ? r.hash.value_or("") : "", feeText(r, carrier),
          valueUsd(r)});
  }
  return out;
}

}  // namespace varkesto::state
