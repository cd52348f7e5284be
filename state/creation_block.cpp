/*
 * Finds the block where an account's code first appears by bisecting over eth_getCode, and reads a
 * block found earlier from the store. Each probe is one request, and a failed one ends the whole
 * search with its error. The store is only read here: saving a found block under the key is the
 * caller's part.
 */
#include "state/creation_block.hpp"


#include "chain/chain_error.hpp"
#include "state/local_store.hpp"
#include "wallet/hex.hpp"
#include "wallet/uint256.hpp"

namespace varkesto::state {
namespace {

platform::Task<bool> holdsCodeAt(chain::RpcTransport& transport, std::string address,
                                 std::uint64_t block) {
  chain::Json params = chain::Json::array();
  params.push_back(std::move(address));
  params.push_back(wallet::toQuantity(wallet::Uint256(block)));
  chain::RpcResult answer = co_await transport.request("eth_getCode", std::move(params));
  // The node's text stays out of the message: code may be of any length.
  if (!answer.result.is_string() || !wallet::isHex(answer.result.get<std::string>()))
    throw chain::ChainError(chain::ChainError::Kind::Invalid,
                            "Invalid code in result. Request body: " + answer.request);
  // An account without code answers "0x", two characters; anything longer is code.
  co_return answer.result.get<std::string>().size() > 2;
}

}  // namespace

std::string creationBlockKey(std::string_view address) {
  return "varkesto_creation_block_" + wallet::lowerCase(address);
}

std::optional<std::uint64_t> readCreationBlock(LocalStore& store, std::string_view address) {
  return readStoredBlock(store, creationBlockKey(address));
}

platform::Task<std::optional<std::uint64_t>> findCreationBlock(chain::RpcTransport& transport,
                                                               std::string address,
                                                               std::uint64_t head) {
  // Makes `hi` a block known to hold code, which the search relies on from its first step to its
  // result.
  if (!co_await holdsCodeAt(transport, address, head)) co_return std::nullopt;
  // Code, once there, stays: the first block holding it is between lo and hi.
  std::uint64_t lo = 0, hi = head;
  while (lo < hi) {
    // Rounds down, so mid stays below hi and each step shrinks the range. For code made at block 5
    // with head 9, the probes are 4 (no), 7, 6 and 5 (yes), and the result is 5.
    std::uint64_t mid = lo + (hi - lo) / 2;
    if (co_await holdsCodeAt(transport, address, mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  co_return hi;
}

}  // namespace varkesto::state
