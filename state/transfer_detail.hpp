#pragma once
// What a transfer's detail view shows of its record, and an ETH send's amount plus fee: pure
// readings of the record and the preview's figures.
#include <string_view>

#include "state/address_book.hpp"
#include "state/transaction_record.hpp"
#include "state/view_model.hpp"

namespace varkesto::state {

/// The view-model's TransferDetail of `record`: the counterparty in EIP-55 form (as entered when
/// it is no address) with its name in `book`; the fee charged in ETH, exact; the block in
/// decimal; the hash split into the operation's and the carrying transaction's by what the
/// record tracks (a receive's and a plain transaction's hash is the transaction's); the assets of
/// the other records of its operation in `history` (shareOperation), joined by " and ", whose fee
/// is the same one, or null. Never throws.
Json transferDetailJson(const TransactionRecord& record, const AddressBook& book,
                        const RecordList& history = {});

/// The view-model's SendTotal of an ETH send of `amount` (decimal ETH text) under `simulation`
/// (a TransferSimulation): the amount plus its "approx." fee, and plus its upper bound when the
/// simulation has one; null when the amount or the expected fee is not a decimal text. Exact.
Json sendTotalJson(std::string_view amount, const Json& simulation);

}  // namespace varkesto::state
