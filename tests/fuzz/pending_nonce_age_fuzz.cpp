// A held nonce at any stored time: it stays held, whatever its age, until the chain passes it
// (only the chain ends a hold). The input is the stored time and a second number, 8 bytes each
// (the second was the clock when holds had a lifetime; the corpus keeps its shape).
#include <nlohmann/json.hpp>

#include "state/local_store.hpp"
#include "state/pending_nonces.hpp"
#include "tests/fuzz/fuzz_input.hpp"
#include "tests/state/temp_dir.hpp"

namespace {

using namespace varkesto;

constexpr const char* kWallet = "0x1111111111111111111111111111111111111111";

std::int64_t signedNumber(fuzz::FuzzInput& in) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | in.byte();
  return static_cast<std::int64_t>(bits);
}

state::LocalStore& store() {
  static const testing::TempDir dir(std::filesystem::is_directory("/dev/shm")
                                        ? std::filesystem::path("/dev/shm")
                                        : std::filesystem::temp_directory_path());
  static state::LocalStore store(dir.path());
  return store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::int64_t acceptedAt = signedNumber(in);
  (void)signedNumber(in);
  nlohmann::json entry = {
      {"nonce", "7"}, {"userOpHash", "0x" + std::string(64, 'a')}, {"acceptedAt", acceptedAt}};
  store().set(state::kPendingNoncesKey, nlohmann::json{{kWallet, {entry}}}.dump());
  if (state::nextUserOpNonce(store(), kWallet, 7) != 8) fuzz::broken("a held nonce was given up");
  if (state::nextUserOpNonce(store(), kWallet, 8) != 8) fuzz::broken("a passed nonce was kept");
  return 0;
}
