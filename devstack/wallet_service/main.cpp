// varkesto-wallet-service: the dev wallet service on 127.0.0.1, started by devstack/up.
//   varkesto-wallet-service --port N --state-dir DIR --chain-rpc URL --price-service URL
//                           --factory ADDRESS --funder ADDRESS --bundler-rpc URL
//                           --manual-bundler-rpc URL
#include <glib-unix.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "devstack/wallet_service/wallet_service.hpp"

namespace {

// g_unix_signal_add calls this from the main loop, not in signal context, so using GLib here is
// allowed. It makes g_main_loop_run return, and main then unwinds normally.
gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varkesto::devstack;
  const char* names[] = {"--port",    "--state-dir", "--chain-rpc",   "--price-service",
                         "--factory", "--funder",    "--bundler-rpc", "--manual-bundler-rpc"};
  std::map<std::string, std::string> args;
  // Reads name and value pairs; a trailing name without a value is left out, and a repeated name
  // keeps its last value.
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (const char* name : names) {
    // 17 is the program name plus eight pairs. With all eight names required as well, there is no
    // room for an unknown or repeated option.
    if (!args.count(name) || argc != 17) {
      std::cerr << "usage: varkesto-wallet-service --port N --state-dir DIR --chain-rpc URL "
                   "--price-service URL --factory ADDRESS --funder ADDRESS --bundler-rpc URL "
                   "--manual-bundler-rpc URL\n";
      return 2;
    }
  }
  try {
    // The order of these declarations matters: the service works on `store`, and the server's
    // handler captures `service` by reference. Destruction runs in reverse, so the server goes
    // first.
    ServiceStore store(args["--state-dir"] + "/wallet-service.db");
    DevChain chain(args["--chain-rpc"], {.factory = args["--factory"], .funder = args["--funder"]});
    BundlerClient bundler(args["--bundler-rpc"]);
    BundlerClient manualBundler(args["--manual-bundler-rpc"]);
    WalletService service(store, {.chain = chain,
                                  .bundler = bundler,
                                  .manualBundler = manualBundler,
                                  .priceServiceUrl = args["--price-service"]});
    HttpServer server(
        static_cast<unsigned>(std::stoul(args["--port"])),
        [&service](ServerRequest request) { return service.handle(std::move(request)); });
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);
    std::cerr << "wallet service listening on http://127.0.0.1:" << server.port() << "\n";
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
  } catch (const std::exception& e) {
    std::cerr << "varkesto-wallet-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
