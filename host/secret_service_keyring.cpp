/*
 * Keeps a 32-byte data key per wallet as a libsecret item, and checks that the Secret Service
 * answers on the session bus. Each operation is a coroutine that first creates a Request, passes
 * its cancellable to the asynchronous call, awaits the result and collects it with the matching
 * finish function. The Request carries the time limit and the cancellation at close, so a silent
 * service ends as an error instead of an endless wait. The availability check turns such errors
 * into false, while the operations on keys throw KeyringError through Request::fail.
 */
#include "host/secret_service_keyring.hpp"

#include <libsecret/secret.h>

#include <coroutine>
#include <functional>
#include <utility>

#include "platform/async_call.hpp"
#include "platform/glib_ptr.hpp"
#include "platform/shutdown.hpp"

namespace varkesto::host {
namespace {

using platform::AsyncCall;
using platform::GErrorPtr;
using platform::GObjectPtr;

// Lookups match on the schema name and the "wallet" attribute, so changing either leaves items
// already stored unfound. SECRET_SCHEMA_NONE keeps the name part of the match. The zeroed rest of
// the attribute array ends the list after its first entry.
SecretSchema dataKeySchema() {
  SecretSchema schema{};  // the reserved members zero
  schema.name = "com.varkesto.desktop.DataKey";
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {"wallet", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}
const SecretSchema kDataKeySchema = dataKeySchema();
constexpr const char* kLabel = "VARKESTO wallet unlock key";
constexpr const char* kBusName = "org.freedesktop.secrets";

// The cancellable of one request: cancelled when its limit passes, at the program's close, and
// when the request's coroutine ends or is destroyed, so no call outlives its caller.
class Request {
 public:
  explicit Request(std::chrono::milliseconds limit)
      : limit_(limit),
        cancellable_(g_cancellable_new()),
        atClose_([c = cancellable_.get()] { g_cancellable_cancel(c); }) {
    source_ = g_timeout_add(static_cast<guint>(limit.count()), &Request::expire, this);
    // A request made once the close has begun is cancelled from the start, so its call fails
    // instead of holding up the end.
    if (platform::shuttingDown()) g_cancellable_cancel(cancellable_.get());
  }
  // The timeout holds this object's address, so it must stay where it was built: neither copied
  // nor moved.
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() {
    // expire() sets source_ to 0, because a fired timeout is already gone and removing its id
    // again makes GLib log a critical message.
    if (source_) g_source_remove(source_);
    g_cancellable_cancel(cancellable_.get());
  }
  GCancellable* cancellable() const noexcept { return cancellable_.get(); }

  /// The KeyringError for a call that ended with `error`.
  [[noreturn]] void fail(const GErrorPtr& error) const {
    // The limit and the close both reach the call as the same cancellation error, so the flags are
    // read before the message. A request that ran out of time is reported as such even if the
    // program is closing too.
    if (expired_)
      throw state::KeyringError("Login keyring: no answer within " +
                                std::to_string(limit_.count()) + " ms");
    if (platform::shuttingDown()) throw state::KeyringError("Login keyring: cancelled at close");
    throw state::KeyringError(std::string("Login keyring: ") +
                              (error ? error->message : "unknown failure"));
  }

 private:
  static gboolean expire(gpointer self) {
    auto* r = static_cast<Request*>(self);
    r->source_ = 0;
    // Set before the cancel, so whatever the cancel wakes already sees the reason.
    r->expired_ = true;
    g_cancellable_cancel(r->cancellable_.get());
    return G_SOURCE_REMOVE;
  }
  std::chrono::milliseconds limit_;
  // Declared before atClose_, whose hook uses the bare pointer: created before the hook and
  // released after it.
  GObjectPtr<GCancellable> cancellable_;
  platform::detail::ShutdownHook atClose_;
  guint source_ = 0;
  bool expired_ = false;
};

// One item per wallet, whatever case the caller writes the address in.
std::string walletAttribute(const std::string& wallet) {
  // Only ASCII letters change, whatever the locale: "0xABcd" gives "0xabcd". Store, load and clear
  // must all build the attribute here, or a key saved under one spelling would be missed under
  // another.
  platform::GCharPtr lower(g_ascii_strdown(wallet.c_str(), static_cast<gssize>(wallet.size())));
  return lower.get();
}

struct SecretValueFree {
  void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueFree>;

}  // namespace

SecretServiceKeyring::SecretServiceKeyring(std::chrono::milliseconds answerLimit,
                                           std::chrono::milliseconds requestLimit)
    : answerLimit_(answerLimit), requestLimit_(requestLimit) {}

platform::Task<bool> SecretServiceKeyring::available() {
  // One limit spans both steps: if reaching the bus takes 500 of the default 1500 ms, the service
  // has 1000 ms left to answer.
  Request request(answerLimit_);
  GError* raw = nullptr;
  auto got = co_await AsyncCall([&](GAsyncReadyCallback cb, gpointer data) {
    g_bus_get(G_BUS_TYPE_SESSION, request.cancellable(), cb, data);
  });
  GObjectPtr<GDBusConnection> bus(g_bus_get_finish(got.get(), &raw));
  GErrorPtr busError(raw);
  if (!bus) co_return false;
  // A real question to the service, not only whether the name has an owner: an activatable
  // service starts here, and one that is stuck does not count as available.
  auto answered = co_await AsyncCall([&](GAsyncReadyCallback cb, gpointer data) {
    // The -1 selects GDBus's own default timeout, which is longer than the default answerLimit, so
    // normally the cancellable is what ends a silent call.
    g_dbus_connection_call(
        bus.get(), kBusName, "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, request.cancellable(), cb, data);
  });
  // raw is still null here because a bus was obtained, as GLib requires of an error argument. The
  // reply's content is not read: an empty list of collections also counts as available.
  GVariant* reply = g_dbus_connection_call_finish(bus.get(), answered.get(), &raw);
  GErrorPtr callError(raw);
  if (!reply) co_return false;
  g_variant_unref(reply);
  co_return true;
}

platform::Task<void> SecretServiceKeyring::store(std::string wallet,
                                                 wallet::SecretBytes32 dataKey) {
  Request request(requestLimit_);
  const std::string attribute = walletAttribute(wallet);
  // secret_value_new copies the key into libsecret's secure (locked, wiped) memory.
  SecretValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(dataKey.data()),
                                        dataKey.size(), "application/octet-stream"));
  auto result = co_await AsyncCall([&](GAsyncReadyCallback cb, gpointer data) {
    // An item with the same attributes is updated, so storing again replaces the wallet's key.
    // value and attribute live in the coroutine's frame and outlast the wait; the null ends the
    // attribute pairs.
    secret_password_store_binary(&kDataKeySchema, SECRET_COLLECTION_DEFAULT, kLabel, value.get(),
                                 request.cancellable(), cb, data, "wallet", attribute.c_str(),
                                 nullptr);
  });
  GError* raw = nullptr;
  const bool stored = secret_password_store_finish(result.get(), &raw);
  // Owned from here on, so the error is freed also when fail() throws.
  GErrorPtr error(raw);
  if (!stored) request.fail(error);
}

platform::Task<std::optional<wallet::SecretBytes32>> SecretServiceKeyring::load(
    std::string wallet) {
  Request request(requestLimit_);
  const std::string attribute = walletAttribute(wallet);
  auto result = co_await AsyncCall([&](GAsyncReadyCallback cb, gpointer data) {
    secret_password_lookup(&kDataKeySchema, request.cancellable(), cb, data, "wallet",
                           attribute.c_str(), nullptr);
  });
  GError* raw = nullptr;
  SecretValuePtr value(secret_password_lookup_binary_finish(result.get(), &raw));
  GErrorPtr error(raw);
  // A null value has two meanings: the lookup failed, or the wallet has no item. Testing the error
  // first keeps a failure from passing for a missing key.
  if (error) request.fail(error);
  if (!value) co_return std::nullopt;
  gsize length = 0;
  // bytes belongs to value and is valid only while value lives, hence the copy into key.
  const gchar* bytes = secret_value_get(value.get(), &length);
  // The copy below fills exactly 32 bytes, so an item of another length must stop here.
  if (length != wallet::SecretBytes32::size())
    throw state::KeyringError("Login keyring: the kept unlock key is not 32 bytes");
  wallet::SecretBytes32 key;
  std::copy(bytes, bytes + length, reinterpret_cast<gchar*>(key.data()));
  co_return key;
}

platform::Task<void> SecretServiceKeyring::clear(std::string wallet) {
  Request request(requestLimit_);
  const std::string attribute = walletAttribute(wallet);
  auto result = co_await AsyncCall([&](GAsyncReadyCallback cb, gpointer data) {
    secret_password_clear(&kDataKeySchema, request.cancellable(), cb, data, "wallet",
                          attribute.c_str(), nullptr);
  });
  GError* raw = nullptr;
  secret_password_clear_finish(result.get(), &raw);  // false without an error: nothing was kept
  GErrorPtr error(raw);
  // Only an error counts, not the returned flag, so clearing a wallet twice succeeds both times.
  if (error) request.fail(error);
}

}  // namespace varkesto::host
