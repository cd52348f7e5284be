#pragma once
// The bounds the controller keeps, each with why it has the value it has.
#include <chrono>
#include <string_view>

#include "wallet/service_contract.hpp"

namespace varkesto::state::policy {

/// How long the Send dialog waits for the chain to include a transfer before it closes as
/// pending: a few of the chain's blocks, short enough to wait for with the dialog open.
inline constexpr std::chrono::milliseconds kInclusionWait{10000};
/// How often that wait (and the recovery's wait for its rotation) asks the chain: about a block.
inline constexpr std::chrono::milliseconds kInclusionPoll{1000};
/// How often pending records are looked up in the background.
inline constexpr std::chrono::milliseconds kTrackEvery{4000};
/// A bundler includes a priced operation within blocks or drops it (its fee overtaken, its
/// validation failing later). After this long without inclusion a transfer is failed as dropped
/// and its nonce no longer held, so that a lost operation never blocks the wallet for good.
inline constexpr std::chrono::milliseconds kDropAfter{10 * 60 * 1000};
/// How long an open submission, recovery or creation may run on after the window is gone: the
/// wallet service's request limit, and a little more for the answer's handling.
inline constexpr std::chrono::milliseconds kCloseLimit =
    wallet::service::kTimeout + std::chrono::milliseconds(2000);
/// How many nonce keys an operation may spread over while earlier ones are pending (a bundler
/// keeps a few operations of one sender at once; Alto: 10).
inline constexpr unsigned kMaxNonceKeys = 8;
/// When the balances are read again after a transfer: time for the chain to have moved them.
inline constexpr std::chrono::milliseconds kRefreshAfterSend{2500};
/// The ETH price a fee in USD is reckoned with when the wallet has none (the page shows the same
/// stand-in, views/src/format.ts).
inline constexpr double kStandInEthPriceUsd = 2469.86;
/// How often the emergency transfer reads the device key's balance while it waits for its ETH.
inline constexpr std::chrono::milliseconds kDeviceFundingPoll{5000};

}  // namespace varkesto::state::policy
