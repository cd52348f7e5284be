#pragma once
// The controller on the dev stack of the ctest fixture (VARKESTO_STACK_JSON).
#include "tests/state/controller_harness.hpp"

namespace varkesto::testing {

/// The controller's settings for the dev stack, its keys sealed at the lowest derivation cost.
state::Settings stackSettings();

/// Starts `h` on the dev stack and creates a wallet there; fails the test when none was made.
void createWallet(ControllerHarness& h);

}  // namespace varkesto::testing
