// Keys at rest: the data directory of a wallet made with a password holds neither Shard A nor the
// api key in any form, and a copy of it in a fresh HOME cannot sign.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "host/vault_keys.hpp"
#include "tests/host/vault_test_env.hpp"
#include "tests/state/controller_harness.hpp"
#include "wallet/hex.hpp"

namespace varkesto::host {
namespace {

using testing::ControllerHarness;

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string base64(const std::string& bytes, int variant) {
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(out.size() - 1);
  return out;
}

// Every form a secret could be written in: as text, its bytes in hex (either case, with and
// without 0x), raw, and base64 (both alphabets).
std::vector<std::string> formsOf(const std::string& text) {
  std::string raw = text;
  if (text.rfind("0x", 0) == 0) {
    auto bytes = wallet::hexToBytes(text);
    raw.assign(bytes.begin(), bytes.end());
  }
  std::string hex = wallet::bytesToHex(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
  std::vector<std::string> forms{text, raw, hex.substr(2), upper(hex.substr(2))};
  for (int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_URLSAFE_NO_PADDING})
    forms.push_back(base64(raw, variant).substr(0, 40));
  return forms;
}

std::string contentOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A wallet created under the test password in `home`'s data directory, by the real vault;
// `whileOpen` runs before the store is closed (its WAL still there).
void createWallet(TempHome& home, std::string& shardA, std::string& apiKey,
                  const std::function<void()>& whileOpen = {}) {
  VaultKeys keys;
  ControllerHarness h;
  h.keys = &keys;
  h.store = std::make_unique<state::LocalStore>(home.vaultDir());
  h.start();
  h.settle();
  h.action("createAccount");
  h.settle();
  ASSERT_TRUE(h.model()["hasWallet"]);
  shardA = *h.opened(VaultStore().loadShardA(), "shard_a");
  apiKey = *h.opened(h.store->get(state::kApiKeyKey), "api_key");
  ASSERT_EQ(apiKey, "api-key-1");
  ASSERT_EQ(shardA.size(), 66u);
  if (whileOpen) whileOpen();
}

// Every file under `home`, scanned for every form of each secret; answers how many were scanned.
int scanForSecrets(const TempHome& home, const std::vector<std::string>& secrets) {
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string content = contentOf(entry.path());
    for (const auto& secret : secrets)
      for (const auto& form : formsOf(secret))
        EXPECT_EQ(content.find(form), std::string::npos)
            << entry.path() << " holds a form of a secret";
  }
  return files;
}

TEST(at_rest, no_file_of_the_data_directory_holds_shard_a_or_the_api_key) {
  TempHome home;
  std::string shardA, apiKey;
  bool walSeen = false;
  createWallet(home, shardA, apiKey, [&] {
    walSeen = std::filesystem::exists(home.vaultDir() / "local_store.db-wal");
    EXPECT_GE(scanForSecrets(home, {shardA, apiKey}), 4) << "vault, key, store and its WAL";
  });
  EXPECT_TRUE(walSeen) << "the store's WAL was among the files scanned";
  EXPECT_GE(scanForSecrets(home, {shardA, apiKey}), 3) << "the vault, its key and the store";
  EXPECT_TRUE(std::filesystem::exists(home.vaultDir() / "vault.key"));
}

TEST(at_rest, a_copied_data_directory_cannot_sign) {
  std::filesystem::path copy;
  testing::TempDir keep;
  {
    TempHome home;
    std::string shardA, apiKey;
    createWallet(home, shardA, apiKey);
    copy = keep.path() / "copy";
    std::filesystem::copy(home.vaultDir(), copy, std::filesystem::copy_options::recursive);
  }
  TempHome fresh;
  std::filesystem::create_directories(fresh.vaultDir().parent_path());
  std::filesystem::copy(copy, fresh.vaultDir(), std::filesystem::copy_options::recursive);

  VaultKeys keys;
  ControllerHarness h;
  h.keys = &keys;
  h.store = std::make_unique<state::LocalStore>(fresh.vaultDir());
  h.start();
  h.settle();
  EXPECT_TRUE(h.model()["locked"]);
  h.unlock("a guessed password");
  EXPECT_EQ(h.model()["unlockError"], "Wrong password");
  h.action("openSend");
  h.setField("sendRecipient", testing::kRecipient);
  h.setField("sendAmount", "1");
  h.action("reviewTransfer");
  h.settle();
  h.action("confirmTransfer");
  h.settle();
  EXPECT_EQ(h.lastToast(), "error|Wallet Locked|The wallet is locked. Unlock it first.");
  EXPECT_EQ(h.serviceCalls("POST", "/v1/bundler/userop"), 0) << "nothing was signed";
}

}  // namespace
}  // namespace varkesto::host
