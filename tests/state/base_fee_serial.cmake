# Tests that set the shared chain's base fee and set it back at once: a fall no real chain makes
# in one block, which leaves the bundler's recent readings above what any other test's transfer
# reads from the latest blocks. They run alone.
set_tests_properties(
  controller_devstack.transfer_while_the_base_fee_is_five_gwei
  fee_devstack.the_prefund_held_is_the_gas_floors_and_a_quarter_over_the_price_paid_at_each_base_fee
  PROPERTIES RUN_SERIAL TRUE)
