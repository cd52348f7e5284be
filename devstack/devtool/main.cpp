// varkesto-devtool: the wallet primitives for scripts and debugging. One line on standard
// output and exit 0, or the error text on standard error and exit 1. Never installed.
#include <algorithm>
#include <exception>
#include <iostream>

#include "devstack/devtool/command.hpp"

namespace varkesto::devtool {

std::vector<Command>& commands() {
  static std::vector<Command> all;
  return all;
}

Registration::Registration(std::vector<Command> table) {
  for (auto& c : table) commands().push_back(std::move(c));
}

}  // namespace varkesto::devtool

namespace {

int usage() {
  std::cerr << "usage: varkesto-devtool COMMAND ARGS...\n";
  for (const auto& c : varkesto::devtool::commands())
    std::cerr << "  " << c.name << ' ' << c.usage << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varkesto::devtool;
  if (argc < 2) return usage();
  const std::string_view name = argv[1];
  auto& all = commands();
  auto it = std::find_if(all.begin(), all.end(), [&](const Command& c) { return c.name == name; });
  if (it == all.end()) {
    std::cerr << "Unknown command: " << name << '\n';
    return usage();
  }
  Args args(argv + 2, argv + argc);
  if (args.size() < it->minArgs || args.size() > it->maxArgs) {
    std::cerr << "usage: varkesto-devtool " << it->name << ' ' << it->usage << '\n';
    return 1;
  }
  try {
    std::cout << it->run(args) << '\n';
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}
