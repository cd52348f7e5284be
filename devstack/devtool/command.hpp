#pragma once
// Subcommands of varkesto-devtool. Each area registers its own table from its own file
// (`*_commands.cpp` in this folder, picked up by the build):
//
//   namespace { const varkesto::devtool::Registration commands({
//       {"keccak", "HEX", 1, 1, [](const Args& a) { return keccak256Hex(a[0]); }},
//   }); }
//
// A handler gives the one line to print, or throws; the tool prints the exception's text to
// standard error and exits 1.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varkesto::devtool {

using Args = std::vector<std::string>;

struct Command {
  std::string_view name;
  std::string_view usage;  ///< the arguments, e.g. "PRIVATE_KEY HASH"
  std::size_t minArgs;
  std::size_t maxArgs;
  std::function<std::string(const Args&)> run;
};

/// Every registered command, in registration order.
std::vector<Command>& commands();

/// Adds its commands when constructed (a namespace-scope object in each area's file).
struct Registration {
  explicit Registration(std::vector<Command> table);
};

}  // namespace varkesto::devtool
