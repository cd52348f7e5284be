#pragma once
// Runs script in a web view's page for tests.
#include <webkit2/webkit2.h>

#include <string>

namespace varkesto::testing {

/// Runs `body` as an async function in the page, iterating the GLib loop until it ends, and
/// answers JSON.stringify of its result, or "script failed: {message}".
std::string evalInPage(WebKitWebView* view, const std::string& body);

}  // namespace varkesto::testing
