/*
 * Seals and opens a data key under a password on a worker thread: each coroutine moves its
 * arguments into a closure, hands that to platform::onWorker and resumes with its result.
 */
#include "state/password_work.hpp"

#include <functional>

#include "platform/worker_call.hpp"
#include "state/state_error.hpp"

namespace varkesto::state {

// The work is a named local: g++ 12 frees a temporary built inside a co_await call twice.
platform::Task<std::optional<wallet::DataKey>> unwrapOffLoop(std::string wrapped,
                                                             wallet::SecretText password) {
  // The closure owns the sealed text and the password, so the work does not read this coroutine's
  // parameters.
  std::function<std::optional<wallet::DataKey>()> work = [wrapped = std::move(wrapped),
                                                          password = std::move(password)] {
    return wallet::unwrapDataKey(wrapped, password.reveal());
  };
  co_return co_await platform::onWorker(std::move(work));
}

platform::Task<std::string> wrapOffLoop(wallet::DataKey key, wallet::SecretText password,
                                        wallet::KdfCost cost) {
  std::function<std::string()> work = [key = std::move(key), password = std::move(password), cost] {
    return wallet::wrapDataKey(key, password.reveal(), cost);
  };
  // The await has to stay inside the try: a failure of the work surfaces on resumption, here.
  try {
    co_return co_await platform::onWorker(std::move(work));
  } catch (const wallet::VaultFormatError& e) {
    // Only the message is carried over; other exception types pass through unchanged.
    throw StateError(e.what());
  }
}

}  // namespace varkesto::state
