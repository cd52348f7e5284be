# Tests that hold operations at the dev stack's manual bundler and then release it.
set_tests_properties(
  controller_devstack.second_transfer_while_the_bundler_holds_the_first
  controller_devstack.retry_and_cancel_replace_a_held_operation_and_pay_at_most_once
  PROPERTIES RESOURCE_LOCK manual_bundler)
