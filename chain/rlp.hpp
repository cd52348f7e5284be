#pragma once
// Recursive Length Prefix encoding (Ethereum Yellow Paper, appendix B), the part transactions
// need: byte strings, unsigned integers and lists of already encoded items.
#include <cstdint>
#include <span>
#include <vector>

#include "wallet/hex.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::chain::rlp {

/// The encoding of a byte string: a single byte below 0x80 as itself, else a length prefix.
wallet::Bytes encodeBytes(std::span<const std::uint8_t> bytes);

/// The encoding of an unsigned integer: its big-endian bytes without leading zeros; zero is the
/// empty string (0x80).
wallet::Bytes encodeUint(const wallet::Uint256& value);

/// The encoding of a list whose items are already encoded, in order.
wallet::Bytes encodeList(std::span<const wallet::Bytes> items);

}  // namespace varkesto::chain::rlp
