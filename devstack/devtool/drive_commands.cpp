// drive [--wallet-service URL] [--rpc URL] [--price-service URL] [--explorer URL] [--no-vault]:
// the wallet controller and its page protocol over standard input and output. One intent JSON
// per line in; the full view-model as the first line out, then one patch JSON per line. The
// data directory follows XDG_DATA_HOME as in the app; with --no-vault Shard A lives in the local
// store. Ends at the end of input, once the running flows have ended. See state/intents.md.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include <glib.h>

#include "devstack/devtool/command.hpp"
#include "host/vault_keys.hpp"
#include "state/wallet_controller.hpp"

namespace varkesto::devtool {
namespace {

// The desktop's side without a desktop: the reset question answered OK, links and copies only
// noted on standard error.
class StdioHost : public state::HostBridge {
 public:
  // The text may be a key: it is neither kept nor printed.
  void copyText(const std::string&) override { std::cerr << "copied to the clipboard\n"; }
  void copySecretText(const std::string&) override { std::cerr << "copied to the clipboard\n"; }
  platform::Task<bool> confirm(std::string) override { co_return true; }
  bool openUri(const std::string& uri) override {
    std::cerr << "open " << uri << '\n';
    return true;
  }
};

state::Settings settingsFrom(const Args& args, bool& noVault) {
  state::Settings settings{.walletServiceUrl = "http://127.0.0.1:47610",
                           .chainRpcUrl = "http://127.0.0.1:47545",
                           .explorerUrl = "http://127.0.0.1:47612",
                           .priceServiceUrl = "http://127.0.0.1:47611",
                           .websiteUrl = "http://127.0.0.1:47612/about",
                           .socialUrl = "http://127.0.0.1:47612/social"};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--no-vault") {
      noVault = true;
      continue;
    }
    std::string* target = a == "--wallet-service"  ? &settings.walletServiceUrl
                          : a == "--rpc"           ? &settings.chainRpcUrl
                          : a == "--price-service" ? &settings.priceServiceUrl
                          : a == "--explorer"      ? &settings.explorerUrl
                                                   : nullptr;
    if (!target || i + 1 == args.size()) throw std::runtime_error("drive: bad argument " + a);
    *target = args[++i];
    while (target->size() > 1 && target->back() == '/') target->pop_back();
  }
  return settings;
}

std::string drive(const Args& args) {
  bool noVault = false;
  state::Settings settings = settingsFrom(args, noVault);
  StdioHost host;
  state::LocalStore store(state::defaultDataDirectory());
  // The vault through the app's own command router, or the store's keys with --no-vault.
  host::VaultKeys vault;
  state::StoreDeviceKeys stored(store);
  state::DeviceKeys& keys = noVault ? static_cast<state::DeviceKeys&>(stored) : vault;
  state::WalletController controller(settings, host, keys, store);
  std::cout << controller.snapshot() << std::endl;
  controller.setPatchSink([](const std::string& patch) { std::cout << patch << std::endl; });
  controller.start();

  bool inputEnded = false;
  struct Input {
    state::WalletController* controller;
    bool* ended;
    std::string pending;
  } input{&controller, &inputEnded, {}};
  GIOChannel* channel = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(
      channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](GIOChannel* source, GIOCondition, gpointer data) -> gboolean {
        auto* in = static_cast<Input*>(data);
        char buffer[4096];
        ssize_t n = read(g_io_channel_unix_get_fd(source), buffer, sizeof buffer);
        if (n <= 0) {
          if (!in->pending.empty()) in->controller->handleIntent(in->pending);
          *in->ended = true;
          return G_SOURCE_REMOVE;
        }
        in->pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = in->pending.find('\n'); end != std::string::npos;
             end = in->pending.find('\n')) {
          std::string line = in->pending.substr(0, end);
          in->pending.erase(0, end + 1);
          if (line.find_first_not_of(" \t\r") != std::string::npos)
            in->controller->handleIntent(line);
        }
        return G_SOURCE_CONTINUE;
      },
      &input);
  g_io_channel_unref(channel);

  while (!inputEnded || !controller.idle()) g_main_context_iteration(nullptr, TRUE);
  // The last patches go out before the tool ends.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  std::cout.flush();
  // Everything is written; the tool's usual closing line would be an empty non-JSON line.
  std::exit(0);
}

const Registration commands({
    {"drive",
     "[--wallet-service URL] [--rpc URL] [--price-service URL] [--explorer URL] [--no-vault]", 0, 9,
     drive},
});

}  // namespace
}  // namespace varkesto::devtool
