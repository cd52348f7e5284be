/*
 * Turns a command name and its JSON arguments into one call on the vault, and the outcome into a
 * CommandResult. The name is first looked up in the list of known commands, then the string
 * argument that some commands take is checked, and last a chain of name comparisons picks the
 * vault call. Nothing reaches the vault until both checks have passed, and a VaultError comes back
 * as a refusal carrying its text.
 */
#include "host/command_router.hpp"

#include <algorithm>

#include "state/host_commands.hpp"

namespace varkesto::host {
namespace {

CommandResult ok(nlohmann::json value) {
  return {true, std::move(value), {}};
}
CommandResult refused(std::string text) {
  return {false, nullptr, std::move(text)};
}

// How a JSON value of the wrong type is described in "invalid args" texts.
std::string describe(const nlohmann::json& value) {
  // Booleans and numbers are quoted with their value, so 5 gives "integer `5`", while arrays and
  // objects are named by kind alone. invoke() asks only about values that are not strings.
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace

CommandResult CommandRouter::invoke(std::string_view name, const nlohmann::json& args) const {
  using namespace state;
  if (std::find(kHostCommands.begin(), kHostCommands.end(), name) == kHostCommands.end())
    return refused("Command " + std::string(name) + " not found");

  const bool save = name == kSaveShardACommand || name == kSavePendingShardACommand ||
                    name == kSaveVaultKeyCommand;
  // Null means the command takes no argument, and `args` is then not looked at. The value lands in
  // `key` under either name, so for a delete from the archive `key` holds the id.
  const char* argument = save ? "key" : name == kDeleteArchivedCommand ? "id" : nullptr;
  std::string key;
  if (argument) {
    const auto it = args.is_object() ? args.find(argument) : args.end();
    // Arguments that are not an object, such as null or an array, are answered as a missing key.
    if (!args.is_object() || it == args.end())
      return refused("command " + std::string(name) + " missing required key " + argument);
    if (!it->is_string())
      return refused("invalid args `" + std::string(argument) + "` for command `" +
                     std::string(name) + "`: invalid type: " + describe(*it) +
                     ", expected a string");
    key = it->get<std::string>();
  }

  try {
    if (name == kHasShardACommand) return ok(vault_.hasShardA());
    if (name == kLoadShardACommand) {
      auto loaded = vault_.loadShardA();
      // An empty slot is a success with a null value, which the caller can tell apart from a
      // refusal.
      return ok(loaded ? nlohmann::json(*loaded) : nlohmann::json(nullptr));
    }
    if (name == kLoadPendingShardACommand) {
      auto loaded = vault_.loadPendingShardA();
      return ok(loaded ? nlohmann::json(*loaded) : nlohmann::json(nullptr));
    }
    if (name == kArchiveShardACommand) return ok(vault_.archiveShardA());
    if (name == kDeleteArchivedCommand) return ok(vault_.deleteArchived(key));
    if (name == kListArchivedCommand) {
      nlohmann::json list = nlohmann::json::array();
      for (auto& a : vault_.listArchived()) {
        list.push_back({{"id", a.id},
                        {"key", a.key},
                        {"vaultKey", a.wrappedKey ? nlohmann::json(*a.wrappedKey) : nullptr}});
        // Wiped once the JSON holds its own copy; the loop binds by reference so that the archive
        // entry's own string is overwritten.
        std::fill(a.key.begin(), a.key.end(), '\0');
      }
      return ok(std::move(list));
    }
    if (name == kLoadVaultKeyCommand) {
      auto loaded = vault_.loadVaultKey();
      return ok(loaded ? nlohmann::json(*loaded) : nlohmann::json(nullptr));
    }
    if (save) {
      if (name == kSaveShardACommand)
        vault_.saveShardA(key);
      else if (name == kSaveVaultKeyCommand)
        vault_.saveVaultKey(key);
      else
        vault_.savePendingShardA(key);
      std::fill(key.begin(), key.end(), '\0');
      return ok(nullptr);
    }
    if (name == kDeletePendingShardACommand) return ok(vault_.deletePendingShardA());
    // Reached by elimination: a listed name that matched no branch above deletes the shard. A new
    // entry in kHostCommands therefore needs its own branch before this line.
    return ok(vault_.deleteShardA());
  } catch (const VaultError& e) {
    // A save that throws skips the wipe after it, so the key is overwritten here too.
    std::fill(key.begin(), key.end(), '\0');
    return refused(e.what());
  }
}

}  // namespace varkesto::host
