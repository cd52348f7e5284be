// The host commands with any name and arguments, on a vault in a temporary data home: every
// call answers a value or a text, a saved key loads back trimmed, and only a save or a delete
// changes the vault.
#include <cstdlib>
#include <filesystem>

#include "host/command_router.hpp"
#include "platform/json_reading.hpp"
#include "tests/fuzz/fuzz_input.hpp"
#include "tests/state/temp_dir.hpp"

namespace {

// The data home of every call, set once.
void home() {
  static const varkesto::testing::TempDir dir;
  static const bool set = ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1) == 0;
  (void)set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varkesto;
  home();
  fuzz::FuzzInput in(data, size);
  static constexpr const char* kNames[] = {"has_shard_a", "load_shard_a", "save_shard_a",
                                           "delete_shard_a"};
  host::CommandRouter router;
  while (!in.empty()) {
    std::uint8_t choice = in.byte();
    std::string name = choice < 200 ? kNames[choice % 4] : std::string(in.line());
    auto args = platform::tryReadJson(in.line()).value_or(nullptr);
    auto before = router.invoke("load_shard_a", nlohmann::json::object());
    auto result = router.invoke(name, nlohmann::json(args));
    if (!result.ok && result.error.empty()) fuzz::broken("a refusal without a text");
    auto after = router.invoke("load_shard_a", nlohmann::json::object());
    bool writes = name == "save_shard_a" || name == "delete_shard_a";
    if (!writes && before.value != after.value) fuzz::broken("a read changed the vault");
    if (name == "save_shard_a" && result.ok && after.ok && !after.value.is_null() &&
        after.value.get<std::string>().empty())
      fuzz::broken("an empty key loaded");
  }
  router.invoke("delete_shard_a", nlohmann::json::object());
  return 0;
}
