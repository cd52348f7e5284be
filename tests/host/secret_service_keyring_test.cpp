/*
 * Checks SecretServiceKeyring against a real keyring daemon on a private bus, then with no service
 * on the bus, with no bus, and with a service that stays silent. Keys go in through store and come
 * back through load, while itemsOf and labelOf look at the stored items over a separate D-Bus
 * connection, so the stored form is checked as well as the round trip. The absent-service tests
 * set up the bus environment before they make a keyring; they expect false from available() and a
 * KeyringError from requests.
 */
#include "host/secret_service_keyring.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include "tests/host/private_bus.hpp"

namespace varkesto::host {
namespace {

using namespace std::chrono_literals;
using platform::runBlocking;
using testing::KeyringDaemon;
using testing::PrivateBus;

// The mixed case matters: the tests also look this wallet up by its lower-case form, which would
// show nothing with kOtherWallet, whose digits have no case.
constexpr const char* kWallet = "0x9F2dB5A1c3e4F5a6B7c8D9e0F1a2B3c4D5e6F7a8";
constexpr const char* kOtherWallet = "0x1111111111111111111111111111111111111111";

// The keyring's item as another program sees it: the schema is the stored contract.
SecretSchema dataKeySchema() {
  SecretSchema schema{};  // the reserved members zero
  schema.name = "com.varkesto.desktop.DataKey";
  schema.flags = SECRET_SCHEMA_NONE;
  // libsecret reads the attribute list up to the first entry without a name; the zeroed struct
  // supplies that end.
  schema.attributes[0] = {"wallet", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}
const SecretSchema kSchema = dataKeySchema();

// Fills the key with consecutive values that wrap at 256, so keyOf(1) starts 1, 2, 3 and
// keyOf(100) starts 100, 101, 102. Two different seeds give keys that differ at every position.
wallet::SecretBytes32 keyOf(std::uint8_t seed) {
  wallet::SecretBytes32 key;
  for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(seed + i);
  return key;
}

bool same(const wallet::SecretBytes32& a, const wallet::SecretBytes32& b) {
  return std::equal(a.data(), a.data() + a.size(), b.data());
}

// The items of the schema (and the wallet, when given) as another client of the Secret Service
// sees them: straight over D-Bus, not through libsecret.
std::vector<std::string> itemsOf(const PrivateBus& bus, const char* wallet = nullptr) {
  auto c = bus.connect();
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  // libsecret records the schema's name under this attribute, so the search is limited to items
  // stored with that schema.
  g_variant_builder_add(&attributes, "{ss}", "xdg:schema", "com.varkesto.desktop.DataKey");
  if (wallet) g_variant_builder_add(&attributes, "{ss}", "wallet", wallet);
  // g_variant_new ends the builder and the call consumes the floating tuple, so neither is
  // released here. The call blocks for at most 5000 ms, and a failure comes back as null.
  GVariant* reply = g_dbus_connection_call_sync(
      c.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.freedesktop.Secret.Service", "SearchItems", g_variant_new("(a{ss})", &attributes),
      G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  std::vector<std::string> paths;
  // A failed call looks like an empty result; callers that expect an item then fail on the size
  // before they index the list.
  if (!reply) return paths;
  GVariantIter *unlocked = nullptr, *locked = nullptr;
  g_variant_get(reply, "(aoao)", &unlocked, &locked);
  // The service reports unlocked and locked items apart. Both are counted, so a locked duplicate
  // would show up too.
  for (auto* iter : {unlocked, locked}) {
    // The & in the format lends a pointer into the variant's data; push_back makes the copy that
    // outlives the reply.
    const char* path = nullptr;
    while (g_variant_iter_next(iter, "&o", &path)) paths.push_back(path);
    g_variant_iter_free(iter);
  }
  g_variant_unref(reply);
  return paths;
}

// Reads the label through the standard Properties interface of the item's object. A failed call
// gives an empty string, which matches no expected label.
std::string labelOf(const PrivateBus& bus, const std::string& item) {
  auto c = bus.connect();
  GVariant* reply = g_dbus_connection_call_sync(
      c.get(), "org.freedesktop.secrets", item.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Label"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return "";
  // Get wraps the property in a variant, and unpacking it yields a reference of its own: value and
  // reply each need an unref, after the text has been copied.
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string label = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  return label;
}

// The member order is the start order: the daemon needs the bus to be up, and the keyring needs
// both. Destruction runs backwards, so the bus outlives its clients.
class KeyringTest : public ::testing::Test {
 protected:
  PrivateBus bus_;
  KeyringDaemon daemon_{bus_};
  SecretServiceKeyring keyring_;
};

TEST_F(KeyringTest, answers_on_the_private_bus) {
  EXPECT_TRUE(runBlocking(keyring_.available()));
}

TEST_F(KeyringTest, gives_back_each_wallets_key_whatever_the_address_case) {
  runBlocking(keyring_.store(kWallet, keyOf(1)));
  // The second wallet is stored last, so a lookup that ignored the address and took the newest
  // item would return the wrong bytes for the first.
  runBlocking(keyring_.store(kOtherWallet, keyOf(100)));
  std::string lower = kWallet;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  for (const auto& address : {std::string(kWallet), lower}) {
    auto got = runBlocking(keyring_.load(address));
    ASSERT_TRUE(got) << address;
    EXPECT_TRUE(same(*got, keyOf(1))) << address;
  }
  auto other = runBlocking(keyring_.load(kOtherWallet));
  ASSERT_TRUE(other);
  EXPECT_TRUE(same(*other, keyOf(100)));
}

TEST_F(KeyringTest, a_second_store_replaces_the_first) {
  runBlocking(keyring_.store(kWallet, keyOf(1)));
  runBlocking(keyring_.store(kWallet, keyOf(50)));
  auto got = runBlocking(keyring_.load(kWallet));
  ASSERT_TRUE(got);
  EXPECT_TRUE(same(*got, keyOf(50)));
  // load alone could hide a second item by picking the newer one; the count over D-Bus shows that
  // the first was replaced.
  EXPECT_EQ(itemsOf(bus_).size(), 1u);
}

TEST_F(KeyringTest, keeps_one_labelled_item_of_its_own_schema) {
  runBlocking(keyring_.store(kWallet, keyOf(1)));
  // Attribute values are matched exactly, so finding the item by the lower-case address shows in
  // which form it is stored.
  auto items = itemsOf(bus_, platform::GCharPtr(g_ascii_strdown(kWallet, -1)).get());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(labelOf(bus_, items[0]), "VARKESTO wallet unlock key");
}

TEST_F(KeyringTest, clear_removes_the_key_and_clearing_nothing_is_fine) {
  runBlocking(keyring_.store(kWallet, keyOf(1)));
  runBlocking(keyring_.store(kOtherWallet, keyOf(2)));
  runBlocking(keyring_.clear(kWallet));
  EXPECT_FALSE(runBlocking(keyring_.load(kWallet)));
  // Clearing one wallet must leave the other's item alone.
  EXPECT_TRUE(runBlocking(keyring_.load(kOtherWallet)));
  EXPECT_NO_THROW(runBlocking(keyring_.clear(kWallet)));
}

TEST_F(KeyringTest, nothing_kept_is_nullopt) {
  EXPECT_FALSE(runBlocking(keyring_.load(kWallet)));
}

TEST_F(KeyringTest, a_damaged_entry_is_an_error_not_a_key) {
  // Five bytes, planted under the same schema and lower-case address that load searches by, so
  // that the item is found and refused for its length, not missed.
  SecretValue* shortValue = secret_value_new("12345", 5, "application/octet-stream");
  GError* raw = nullptr;
  std::string lower = platform::GCharPtr(g_ascii_strdown(kWallet, -1)).get();
  ASSERT_TRUE(secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, "x",
                                                shortValue, nullptr, &raw, "wallet", lower.c_str(),
                                                nullptr));
  // Storing does not take over the test's reference, so it is released here.
  secret_value_unref(shortValue);
  try {
    runBlocking(keyring_.load(kWallet));
    FAIL() << "no error";
  } catch (const state::KeyringError& e) {
    EXPECT_STREQ(e.what(), "Login keyring: the kept unlock key is not 32 bytes");
  }
}

template <class F>
std::chrono::milliseconds timed(F&& f) {
  // A steady clock, so a change of the wall time cannot distort the result; the cast drops
  // fractions of a millisecond.
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

void expectKeyringError(platform::Task<void> task, const std::string& prefix) {
  try {
    runBlocking(std::move(task));
    ADD_FAILURE() << "no error";
  } catch (const state::KeyringError& e) {
    // rfind from position 0 can match only at the very start, which makes this a prefix test. The
    // rest of the message may vary, and the full text is printed on failure.
    EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
  }
}

// No keyring at all: the option is not offered, and a request fails with a clear error. The
// times are printed for the record, not held to a number.
TEST(keyring_absent, no_secret_service_on_the_bus) {
  PrivateBus bus;
  SecretServiceKeyring keyring;
  // Starts as true, so the expectation below holds only if available() itself answered false.
  bool answered = true;
  auto took = timed([&] { answered = runBlocking(keyring.available()); });
  std::cout << "available() with no Secret Service on the bus: " << took.count() << " ms\n";
  EXPECT_FALSE(answered);
  expectKeyringError(keyring.store(kWallet, keyOf(1)), "Login keyring: ");
  expectKeyringError(keyring.clear(kWallet), "Login keyring: ");
}

TEST(keyring_absent, no_session_bus) {
  varkesto::testing::TempDir dir;
  testing::pointAtNoBus(dir);
  SecretServiceKeyring keyring;
  bool answered = true;
  auto took = timed([&] { answered = runBlocking(keyring.available()); });
  std::cout << "available() with no session bus: " << took.count() << " ms\n";
  EXPECT_FALSE(answered);
  expectKeyringError(keyring.store(kWallet, keyOf(1)), "Login keyring: ");
}

// A service that holds the name but never answers: only the time limit ends the wait, far
// sooner than D-Bus's own 25 s.
GDBusMessage* dropCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  // Only incoming calls are swallowed; replies, signals and outgoing messages still pass. The
  // filter owns the message, so dropping it takes an unref and a null return, after which GDBus
  // neither handles the call nor sends an error reply.
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

TEST(keyring_absent, a_service_that_never_answers) {
  PrivateBus bus;
  auto silent = bus.connect();
  PrivateBus::own(silent.get(), "org.freedesktop.secrets");
  g_dbus_connection_add_filter(silent.get(), dropCalls, nullptr, nullptr);
  SecretServiceKeyring keyring(300ms, 300ms);
  bool answered = true;
  auto took = timed([&] { answered = runBlocking(keyring.available()); });
  std::cout << "available() with a silent Secret Service, 300 ms limit: " << took.count()
            << " ms\n";
  EXPECT_FALSE(answered);
  // Leaves a slow machine ample room above 300 ms, yet stays far below D-Bus's 25 s, so passing
  // means that the keyring's own limit ended the wait.
  EXPECT_LT(took, 5s);
  expectKeyringError(keyring.store(kWallet, keyOf(1)), "Login keyring: no answer within 300 ms");
}

}  // namespace
}  // namespace varkesto::host
