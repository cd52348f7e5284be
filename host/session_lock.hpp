#pragma once
// The session's lock moments handed to the controller: the screen lock and sleep lock the wallet.
#include "host/session_watch.hpp"
#include "state/wallet_controller.hpp"

namespace varkesto::host {

/// What a SessionWatch calls to lock `controller`, which must outlive the watch.
inline SessionWatch::LockNow lockOnSession(state::WalletController& controller) {
  return [&controller](SessionWatch::Reason reason) {
    controller.lock(reason == SessionWatch::Reason::Sleep ? state::LockReason::sleep
                                                          : state::LockReason::screenLocked);
  };
}

}  // namespace varkesto::host
