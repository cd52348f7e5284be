// The CSV export of texts from anywhere (a name, an amount, a counterparty, a status) and of any
// stored time. Checked: every cell is valid UTF-8 free of control characters (C0, DEL, C1) and
// of bidi embeddings, overrides and isolates, no cell starts a formula, every row is one line,
// and no time overflows its date.
#include <glib.h>

#include <string>
#include <string_view>

#include "state/history_csv.hpp"
#include "tests/fuzz/fuzz_input.hpp"

namespace {

using namespace varkesto;

bool dropped(gunichar c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Every character of `text` is one a cell may show; `text` is valid UTF-8.
void checkCharacters(std::string_view text) {
  const char* end = nullptr;
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end))
    fuzz::broken("a cell that is not UTF-8");
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p))
    if (dropped(g_utf8_get_char(p))) fuzz::broken("a control or bidi character in a cell");
}

void checkCell(std::string_view raw) {
  std::string field = state::csvField(raw);
  checkCharacters(field);
  std::string content;
  if (!field.empty() && field[0] == '"') {
    if (field.size() < 2 || field.back() != '"') fuzz::broken("an unclosed quote");
    for (std::size_t i = 1; i + 1 < field.size(); ++i) {
      content += field[i];
      if (field[i] == '"' && field[++i] != '"') fuzz::broken("a lone quote inside a cell");
    }
  } else {
    if (field.find_first_of(",\"") != std::string::npos) fuzz::broken("a comma left unquoted");
    content = field;
  }
  if (!content.empty() && std::string_view("=+-@").find(content[0]) != std::string_view::npos)
    fuzz::broken("a cell that starts a formula");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | in.byte();
  state::TransactionRecord r;
  r.timestamp = static_cast<std::int64_t>(bits);
  r.type = std::string(in.line());
  r.counterparty = std::string(in.line());
  r.amount = std::string(in.line());
  r.status = std::string(in.line());
  r.chain.transactionHash = std::string(in.line());
  std::string name(in.rest());
  for (std::string_view text : {std::string_view(r.type), std::string_view(r.counterparty),
                                std::string_view(r.amount), std::string_view(r.status),
                                std::string_view(r.chain.transactionHash), std::string_view(name)})
    checkCell(text);
  std::string date = state::utcDateText(r.timestamp);
  if (date != state::kUnknown && date.size() != 20) fuzz::broken("a date of another form");
  std::string csv = state::historyCsv({r}, {{r.counterparty, name}});
  std::size_t rows = 0;
  for (std::size_t at = 0; (at = csv.find("\r\n", at)) != std::string::npos; at += 2) ++rows;
  if (rows != 2) fuzz::broken("a record that is not one line");
  std::string body = csv;
  for (std::size_t at; (at = body.find("\r\n")) != std::string::npos;) body.erase(at, 2);
  checkCharacters(body);
  return 0;
}
