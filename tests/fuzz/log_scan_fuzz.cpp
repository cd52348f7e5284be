// The incoming scan's reading of a node's answer: an "eth_getLogs" result (the input's first
// line, any JSON) checked against a filter from a few bytes, and a block time. Checked: nothing
// throws, every kept log is one the filter asked for, the scan never starts past the head it was
// given, and a block time converts to ms exactly or not at all.
#include <limits>

#include "platform/json_reading.hpp"
#include "state/log_scan.hpp"
#include "tests/fuzz/fuzz_input.hpp"
#include "wallet/constants.hpp"
#include "wallet/hex.hpp"

namespace {

std::uint64_t number(varkesto::fuzz::FuzzInput& in) {
  std::uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n = (n << 8) | in.byte();
  return n;
}

bool isLowerHexOf(const std::string& text, std::size_t digits) {
  return text.size() == digits + 2 && text.rfind("0x", 0) == 0 &&
         text.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varkesto;
  fuzz::FuzzInput in(data, size);
  state::TransferFilter filter{std::string(wallet::kUsdgAddress),
                               "0x70997970C51812dc3A010C7d01b50e0d17dc79C8", in.byte(), in.byte()};
  filter.through += filter.from;
  std::uint64_t head = number(in), stored = number(in), seconds = number(in);
  auto result = platform::tryReadJson(in.line());
  if (result) {
    for (const auto& log : state::checkedTransferLogs(*result, filter)) {
      if (log.blockNumber < filter.from || log.blockNumber > filter.through)
        fuzz::broken("a log outside the range asked");
      if (!isLowerHexOf(log.from, 40) || !isLowerHexOf(log.transactionHash, 64))
        fuzz::broken("a malformed sender or hash");
      (void)state::receiveRecord(log, 0);
    }
  }
  std::uint64_t start = state::scanStartAt(stored, head);
  if (start > 0 && start - 1 > head) fuzz::broken("a start past the head");
  if (auto ms = state::blockTimeMs(seconds)) {
    if (*ms < 0 || static_cast<std::uint64_t>(*ms) / 1000 != seconds || *ms % 1000 != 0)
      fuzz::broken("a block time converted wrong");
  } else if (seconds <=
             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000)) {
    fuzz::broken("a block time refused that fits");
  }
  return 0;
}
