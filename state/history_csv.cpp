#include "state/history_csv.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "state/display_format.hpp"

namespace varkesto::state {
namespace {

std::string valueUsd(const TransactionRecord& r) {
  double amount = readNumber(r.amount);
  if (!std::isfinite(amount)) return std::string(kUnknown);
  if (r.asset == "USDG") return fixedText(amount, 2);
  if (r.asset == "ETH" && r.priceUsd) return fixedText(amount * *r.priceUsd, 2);
  return std::string(kUnknown);
}

}  // namespace

std::string csvField(std::string_view text) {
  std::string field(text);
  if (!field.empty() && std::string_view("=+-@\t\r").find(field[0]) != std::string_view::npos)
    field.insert(0, 1, '\'');
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string utcDateText(std::int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm tm{};
  if (!gmtime_r(&seconds, &tm)) return std::string(kUnknown);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

std::string historyCsv(const std::vector<TransactionRecord>& records, const AddressBook& book) {
  std::string out;
  auto line = [&](const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) out += ',';
      out += csvField(fields[i]);
    }
    out += "\r\n";
  };
  line({std::begin(kHistoryCsvColumns), std::end(kHistoryCsvColumns)});
  for (const auto& r : records) {
    const auto* entry = findContact(book, r.counterparty);
    line({utcDateText(r.timestamp), r.type, r.counterparty, entry ? entry->name : "", r.amount,
          r.asset, r.status, r.hash.value_or(""), std::string(kUnknown), valueUsd(r)});
  }
  return out;
}

}  // namespace varkesto::state
