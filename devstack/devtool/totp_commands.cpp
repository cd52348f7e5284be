// totp SECRET: the current 6-digit RFC 6238 code of a base32 secret, as the dev wallet service
// checks it (for tests, and for pairing without a phone).
#include <ctime>

#include "devstack/devtool/command.hpp"
#include "devstack/wallet_service/totp.hpp"

namespace {

const varkesto::devtool::Registration commands({
    {"totp", "SECRET", 1, 1,
     [](const varkesto::devtool::Args& a) {
       return varkesto::devstack::totpCode(a[0], std::time(nullptr));
     }},
});

}  // namespace
