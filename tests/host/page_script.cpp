/*
 * Runs a script in a web view and waits for its answer by turning the default GLib loop, so an
 * asynchronous call reads like a plain one in a test.
 */
#include "tests/host/page_script.hpp"

namespace varkesto::testing {

std::string evalInPage(WebKitWebView* view, const std::string& body) {
  struct Result {
    bool done = false;
    std::string json;
  } result;
  // The inner async function lets the body use await and return: "return 1 + 1" answers "2".
  const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, &error);
        if (value) {
          gchar* s = jsc_value_to_string(value);
          r->json = s;
          g_free(s);
          g_object_unref(value);
        } else {
          r->json = std::string("script failed: ") + error->message;
          g_error_free(error);
        }
        r->done = true;
      },
      &result);
  while (!result.done) g_main_context_iteration(nullptr, TRUE);
  return result.json;
}

}  // namespace varkesto::testing
