#pragma once
// The bounds the controller keeps, each with why it has the value it has.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "wallet/service_contract.hpp"

namespace varkesto::state::policy {

/// How long the Send dialog waits for the chain to include a transfer before it closes as
/// pending (and a recovery or a Shard C replacement for its rotation): a few of the chain's
/// blocks, short enough to wait for with the dialog open.
inline constexpr std::chrono::milliseconds kInclusionWait{10000};
/// The longest pause between two looks of that wait: about a block.
inline constexpr std::chrono::milliseconds kInclusionPoll{1000};
/// How long after the start of one look of a wait on the chain (state/chain_wait.hpp) the next
/// starts, `waited` after the first: a fifth of that wait, so that an operation included late is
/// seen after at most a fifth more; 50 ms at least (a bundler that bundles at once on a chain of
/// sub-second blocks includes within a few hundred ms, and a look costs a few small requests),
/// kInclusionPoll at most (a slow one costs the node a look a second).
constexpr std::chrono::milliseconds inclusionPause(std::chrono::milliseconds waited) {
  const std::chrono::milliseconds pause = waited / 5, least{50};
  return pause < least ? least : pause < kInclusionPoll ? pause : kInclusionPoll;
}
/// How often pending records are looked up in the background.
inline constexpr std::chrono::milliseconds kTrackEvery{4000};
/// How many blocks deep an included transfer is before it is "confirmed", its block counting as
/// the first. One: Robinhood Chain's sequencer orders blocks once (a block changes only when a
/// batch posted to Ethereum is replaced, rare and not a matter of depth), and the dev chain
/// mines a block only for a transaction, so a deeper count would keep an idle chain's last
/// transfer pending. What a deeper count would catch is caught after the fact instead: a
/// confirmed record's block is looked at again until kReorgWatchBlocks lie on top of it.
inline constexpr std::uint64_t kConfirmDepth = 1;
/// How many blocks on top of a confirmed record's block it is still looked at for a chain that
/// dropped or replaced that block; afterwards it is settled for good.
inline constexpr std::uint64_t kReorgWatchBlocks = 64;
/// How often an operation whose outcome is unknown is submitted again, identical (same hash: it
/// can never execute twice): a lost answer or a bundler that forgot it is made good quickly.
inline constexpr std::chrono::milliseconds kResubmitEvery{20000};
/// After this long without inclusion the row says for how many minutes the network has not
/// shown the transfer (a bundler keeps an operation while its fee is too low, or holds it).
inline constexpr std::chrono::milliseconds kNotSeenAfter{5 * 60 * 1000};
/// How long an open submission, recovery or creation may run on after the window is gone: the
/// wallet service's request limit, and a little more for the answer's handling.
inline constexpr std::chrono::milliseconds kCloseLimit =
    wallet::service::kTimeout + std::chrono::milliseconds(2000);
/// How many operations of the account may be pending at once, each on a nonce key of its own:
/// the ERC-7562 rules let a bundler keep at most 4 of an unstaked sender in its mempool.
inline constexpr unsigned kMaxNonceKeys = 4;
/// When the balances are read again after a transfer: time for the chain to have moved them.
inline constexpr std::chrono::milliseconds kRefreshAfterSend{2500};
/// The ETH price a fee in USD is reckoned with when the wallet has none (the page shows the same
/// stand-in, views/src/format.ts).
inline constexpr double kStandInEthPriceUsd = 2469.86;
/// How often the emergency transfer reads the device key's balance while it waits for its ETH.
inline constexpr std::chrono::milliseconds kDeviceFundingPoll{5000};

}  // namespace varkesto::state::policy
