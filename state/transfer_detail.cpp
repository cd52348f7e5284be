#include "state/transfer_detail.hpp"

#include <optional>
#include <string>
#include <variant>

#include "wallet/address.hpp"
#include "wallet/units.hpp"

namespace varkesto::state {
namespace {

namespace detail = keys::TransferDetail;
namespace sim = keys::TransferSimulation;
namespace total = keys::SendTotal;

Json textOrNull(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(text);
}

// `fee` plus `amount`, both decimal ETH texts; nullopt when either is not one.
std::optional<std::string> sumEth(std::string_view amount, const Json& fee) {
  if (!fee.is_string()) return std::nullopt;
  try {
    return wallet::formatEther(wallet::parseEther(amount) +
                               wallet::parseEther(fee.get_ref<const std::string&>()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The assets of the other records of `record`'s operation: they were charged its one fee.
Json feeSharedWith(const TransactionRecord& record, const RecordList& history) {
  std::string assets;
  for (const auto& r : history)
    if (shareOperation(record, r)) assets += (assets.empty() ? "" : " and ") + r.asset;
  return textOrNull(assets);
}

}  // namespace

Json transferDetailJson(const TransactionRecord& record, const AddressBook& book,
                        const RecordList& history) {
  std::string counterparty = record.counterparty;
  if (wallet::isAddress(counterparty)) counterparty = wallet::checksumAddress(counterparty);
  const AddressBookEntry* contact = findContact(book, record.counterparty);
  // A user operation is known by its own hash and carried by a bundle; what the chain knows by
  // one hash alone (a receive, a plain transaction) has only the transaction's.
  const std::string hash = record.hash.value_or("");
  const bool operation =
      record.type == "send" && !std::holds_alternative<TrackedTransaction>(record.tracks);
  const std::string carrier = operation ? record.chain.transactionHash : hash;
  const auto& chain = record.chain;
  return {
      {detail::id, record.id},
      {detail::type, record.type},
      {detail::status, record.status},
      {detail::reason, record.reason ? Json(*record.reason) : Json(nullptr)},
      {detail::amount, record.amount},
      {detail::asset, record.asset},
      {detail::counterparty, counterparty},
      {detail::contactName, contact ? contact->name : ""},
      {detail::timestamp, record.timestamp},
      {detail::feeEth, chain.feeCharged
                           ? Json(wallet::formatEther(wallet::BigInt(*chain.feeCharged)))
                           : Json(nullptr)},
      {detail::feeSharedWith, feeSharedWith(record, history)},
      {detail::withdrawsDeposit, record.withdrawsDeposit},
      {detail::block, chain.block ? Json(std::to_string(*chain.block)) : Json(nullptr)},
      {detail::operationHash, operation ? textOrNull(hash) : Json(nullptr)},
      {detail::transactionHash, textOrNull(carrier)},
      {detail::notSeenMinutes, chain.notSeenMinutes ? Json(*chain.notSeenMinutes) : Json(nullptr)},
  };
}

Json sendTotalJson(std::string_view amount, const Json& simulation) {
  if (!simulation.is_object()) return nullptr;
  auto approx = sumEth(amount, simulation.value(sim::estimatedFeeEth, Json()));
  if (!approx) return nullptr;
  auto upTo = sumEth(amount, simulation.value(sim::maxFeeEth, Json()));
  return {{total::approxEth, *approx}, {total::upToEth, upTo ? Json(*upTo) : Json(nullptr)}};
}

}  // namespace varkesto::state
