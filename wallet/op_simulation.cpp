/*
 * Prepares an operation for simulateHandleOp and reads the result out of the revert data. The
 * placeholder signature and raised tip go in first, the call data is then laid out by hand, and
 * the revert is told apart by its selector before its words are read. Data that does not fit the
 * expected layout ends in unexpected().
 */
#include "wallet/op_simulation.hpp"

#include <algorithm>
#include <array>

#include "wallet/abi.hpp"
#include "wallet/exit_call_data.hpp"
#include "wallet/wallet_error.hpp"

namespace varkesto::wallet {
namespace {

constexpr std::size_t kWord = 32;

const std::array<std::uint8_t, 4>& executionResultSelector() {
  static const auto selector =
      functionSelector("ExecutionResult(uint256,uint256,uint48,uint48,bool,bytes)");
  return selector;
}

const std::array<std::uint8_t, 4>& failedOpSelector() {
  static const auto selector = functionSelector("FailedOp(uint256,string)");
  return selector;
}

[[noreturn]] void unexpected(const Bytes& data) {
  throw WalletError("Unexpected simulation revert: " + bytesToHex(data));
}

// The word at `index` after the selector.
Uint256 word(const Bytes& data, std::size_t index) {
  // Word 0 starts at byte 4, word 2 at byte 68. The bytes are folded in big-endian order.
  const std::size_t at = 4 + index * kWord;
  if (data.size() < at + kWord) unexpected(data);
  Uint256 value = 0;
  for (std::size_t i = 0; i < kWord; ++i) value = (value << 8) | data[at + i];
  return value;
}

// `limit` must itself fit in 64 bits, or the conversion could lose high bits.
std::uint64_t smallWord(const Bytes& data, std::size_t index, const Uint256& limit) {
  const Uint256 value = word(data, index);
  if (value > limit) unexpected(data);
  return value.convert_to<std::uint64_t>();
}

void addWord(Bytes& out, const Uint256& value) {
  std::array<std::uint8_t, kWord> bytes{};
  Uint256 v = value;
  // Fills from the last byte backwards, so 96 becomes 31 zero bytes and 0x60.
  for (std::size_t i = kWord; i-- > 0; v >>= 8) bytes[i] = static_cast<std::uint8_t>(v & 0xff);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::string simulationSignature() {
  // r and s of 0x11.., far below half the order; v 27.
  std::string one = std::string(128, '1') + "1b";
  // Each part is 130 digits, or 65 bytes; both together make 130 bytes.
  return "0x" + one + one;
}

UserOperation simulationOperation(UserOperation op) {
  op.maxPriorityFeePerGas = op.maxFeePerGas;
  op.signature = simulationSignature();
  return op;
}

std::string encodeSimulateHandleOpCallData(const UserOperation& op) {
  const Bytes tuple = encodeUserOpTuple(op);
  Bytes out;
  const auto selector = functionSelector(
      "simulateHandleOp((address,uint256,bytes,bytes,uint256,uint256,uint256,uint256,uint256,"
      "bytes,bytes),address,bytes)");
  out.insert(out.end(), selector.begin(), selector.end());
  addWord(out, 3 * kWord);                 // the tuple, after the three heads
  addWord(out, 0);                         // target: none
  // Offsets count from the end of the selector: a tuple of 640 bytes puts this one at 96 + 640 =
  // 736.
  addWord(out, 3 * kWord + tuple.size());  // targetCallData, after the tuple
  out.insert(out.end(), tuple.begin(), tuple.end());
  addWord(out, 0);  // empty bytes
  return bytesToHex(out);
}

SimulationRevert decodeSimulationRevert(const Bytes& data) {
  // `starts` reads four bytes without a length check, so this must come first.
  if (data.size() < 4) unexpected(data);
  const auto starts = [&](const std::array<std::uint8_t, 4>& s) {
    return std::equal(s.begin(), s.end(), data.begin());
  };
  const Uint256 uint48Max = (Uint256(1) << 48) - 1;
  if (starts(executionResultSelector())) {
    if (word(data, 4) > 1) unexpected(data);  // targetSuccess is a bool
    return ExecutionResult{.preOpGas = word(data, 0),
                           .paid = word(data, 1),
                           .validAfter = smallWord(data, 2, uint48Max),
                           .validUntil = smallWord(data, 3, uint48Max)};
  }
  if (starts(failedOpSelector())) {
    // The offset of the string, counted after the selector. With 64, word 2 holds the length and
    // the text starts at byte 4 + 3 * 32 = 100.
    const Uint256 offset = word(data, 1);
    // Bounding the offset before it is narrowed to size_t keeps a huge value from wrapping to a
    // small index.
    if (offset % kWord != 0 || offset > data.size()) unexpected(data);
    const std::size_t at = offset.convert_to<std::size_t>() / kWord;
    // Capped at the data size, so start + length below cannot overflow.
    const std::uint64_t length = smallWord(data, at, Uint256(data.size()));
    const std::size_t start = 4 + (at + 1) * kWord;
    if (data.size() < start + length) unexpected(data);
    return FailedOp{
        .opIndex = word(data, 0),
        .reason = std::string(data.begin() + static_cast<std::ptrdiff_t>(start),
                              data.begin() + static_cast<std::ptrdiff_t>(start + length))};
  }
  unexpected(data);
}

Uint256 simulatedGas(const ExecutionResult& result, const UserOperation& op) {
  // A zero price charges nothing and would divide by zero.
  if (op.maxFeePerGas == 0) return 0;
  // Rounds up: 1001 paid at a fee of 100 gives 1100 / 100 = 11.
  return (result.paid + op.maxFeePerGas - 1) / op.maxFeePerGas;
}

}  // namespace varkesto::wallet
