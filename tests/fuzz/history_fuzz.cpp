// The stored history reader: never throws, and what it reads writes and reads back the same.
#include "state/transaction_record.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varkesto::state;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto records = parseHistory(text);
  auto written = historyText(records);
  if (historyText(parseHistory(written)) != written) varkesto::fuzz::broken("history drifts");
  return 0;
}
