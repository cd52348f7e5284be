/*
 * Each test drives a whole controller through ControllerHarness, with a fake node, wallet service
 * and desktop host around it, and checks what the user would see and what stays on disk. The usual
 * path is to prepare the store, vault and fakes first, then start, send actions and field changes,
 * settle so that pending work finishes, and read the model, toasts, store and call counts. A model
 * read between start and settle shows the state before the answers arrive, and several tests
 * depend on that gap. Store and vault outlive a start, so a second start on the same harness acts
 * as the next launch. Table tests build a new harness for each row, which keeps one row's faults
 * out of the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "state/address_book.hpp"
#include "state/history_list.hpp"
#include "tests/state/controller_harness.hpp"
#include "tests/state/virtual_clock.hpp"
#include "tests/support/silent_server.hpp"
#include "wallet/address.hpp"

namespace varkesto::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// The text part of the toast expected when no registration attempt gets an answer. Toasts are
// compared as kind, title and text joined by "|", so this must match the shown sentence exactly.
const std::string kUnreachable =
    "The co-signer service cannot be reached. Check your connection and try again.";

TEST(lifecycle, fresh_start_shows_onboarding_fetches_feeds_and_hides_the_splash) {
  ControllerHarness h;
  h.start();
  // Read before settle, so this is the price the model starts with. Once the feeds have answered
  // it becomes 3000, and that value is also written to the store as "3000".
  EXPECT_EQ(h.model()["ethPriceUsd"], 2450);
  EXPECT_TRUE(h.model()["splashVisible"]);
  h.settle();
  h.runFor(milliseconds(1600));  // the feeds run on their own
  auto m = h.model();
  EXPECT_FALSE(m["hasWallet"]);
  EXPECT_EQ(m["ethPriceUsd"], 3000);
  EXPECT_EQ(m["gasPriceGwei"], "1.00");
  EXPECT_EQ(h.serviceCalls("GET", "/health"), 1);
  EXPECT_EQ(h.store->get(state::kEthPriceKey), "3000");
  EXPECT_FALSE(h.model()["splashVisible"]);
}

// A complete saved wallet is stored, then one piece of it is changed before the start. The wallet
// must load with all its pieces or not at all, and in neither case may a toast appear.
TEST(lifecycle, saved_wallet_table) {
  struct Case {
    const char* name;
    bool hosted;
    std::function<void(ControllerHarness&)> change;
    bool loaded;
    // Separates absence from damage. A missing or empty piece means no wallet and no message,
    // while a key that is there but malformed, or a vault that refuses to give it, is reported on
    // stderr.
    bool logged;
  } cases[] = {
      {"complete in the vault", true, [](ControllerHarness&) {}, true, false},
      {"complete outside the host", false, [](ControllerHarness&) {}, true, false},
      {"no api key", true, [](ControllerHarness& h) { h.store->remove(state::kApiKeyKey); }, false,
       false},
      {"empty api key", true, [](ControllerHarness& h) { h.store->set(state::kApiKeyKey, ""); },
       false, false},
      {"no vault key", true, [](ControllerHarness& h) { h.host.vault.reset(); }, false, false},
      {"malformed key", true, [](ControllerHarness& h) { h.host.vault = "0x12"; }, false, true},
      {"vault refused", true,
       [](ControllerHarness& h) { h.host.refusals["load_shard_a"] = "Failed to read keystore"; },
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    h.hosted = c.hosted;
    h.storeSavedWallet();
    // A leftover value with no part in loading. It must be gone after a complete load and still be
    // there after a failed one, so a start that cannot rebuild the wallet destroys nothing.
    h.store->set(state::kShardCKeyKey, "0xold");
    c.change(h);
    ::testing::internal::CaptureStderr();
    h.start();
    h.settle();
    std::string err = ::testing::internal::GetCapturedStderr();
    auto m = h.model();
    EXPECT_EQ(m["hasWallet"], c.loaded);
    // Compares two booleans, so a row with logged false also fails if the message does appear.
    // Silence is checked as strictly as the report.
    EXPECT_EQ(err.find("Failed to load saved wallet:") != std::string::npos, c.logged) << err;
    // The leftover Shard C key goes only with a complete rebuild.
    EXPECT_EQ(h.store->get(state::kShardCKeyKey).has_value(), !c.loaded);
    EXPECT_TRUE(m["toasts"].empty());
    if (c.loaded) {
      EXPECT_EQ(m["walletAddress"], kWalletAddress);
      EXPECT_EQ(m["ethBalance"], "1.5000");
      EXPECT_EQ(m["usdgBalance"], "250.00");
      // 250 USDG counted at one dollar each plus 1.5 ETH at 3000 gives 4750. It only holds once
      // both the balances and the new price have arrived, which the settle above ensures.
      EXPECT_EQ(m["totalUsd"], 250 + 1.5 * 3000);
      EXPECT_FALSE(m["shardCKeyHeld"]);
    }
  }
}

// A store made unusable after the wallet was saved; the vault keeps its key throughout.
void corruptStore(ControllerHarness& h) {
  // The path is taken first, because the store object that knows it is destroyed on the next line.
  // The old store has to go before its file is replaced, or it would still have the database open.
  auto file = h.store->file();
  h.store.reset();
  // SQLite keeps recent writes in the -wal file beside the database. Both side files are removed
  // so that nothing of the earlier database is left next to the garbage.
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
  // 8192 bytes of 'x' carry no SQLite header, which gives "file is not a database" on use. The
  // stream is a temporary, so it is flushed and closed at the end of this statement, before the
  // new store opens the file.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
  h.store = std::make_unique<state::LocalStore>(h.dir.path());
}

// Here the empty suffix removes the database itself too, so the new store starts with nothing
// while the vault still holds its key. Removing a side file that does not exist is no error for
// std::filesystem::remove.
void deleteStore(ControllerHarness& h) {
  auto file = h.store->file();
  h.store.reset();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
  h.store = std::make_unique<state::LocalStore>(h.dir.path());
}

// A key without a readable wallet must not look like a fresh start. The user gets the reason in
// savedWalletError, creation is refused so that the key is not replaced, and the key is compared
// at the end of each attempt.
TEST(lifecycle, a_saved_wallet_the_store_cannot_give_shows_why_and_keeps_the_key) {
  using Op = state::LocalStore::Operation;
  struct Case {
    const char* name;
    std::function<void(ControllerHarness&)> spoil;
    const char* notice;  // in savedWalletError; nullptr: the wallet loads
    bool mendable;       // the notice's Try Again loads it once the fault is gone
  } cases[] = {
      {"corrupt store", corruptStore, "file is not a database", false},
      {"unreadable store",
       [](ControllerHarness& h) {
         // A hook that returns true makes the operation fail. Only reads are refused here, so the
         // data stays intact underneath and the wallet can load once the hook is gone.
         h.store->setFaultHook([](Op op, auto) { return op == Op::Get; });
       },
       "Failed to read local store: storage refused", true},
      {"deleted store", deleteStore, "the local store holds no wallet for it", false},
      {"read-only store",
       [](ControllerHarness& h) {
         // The opposite fault: everything except reads is refused. Loading a saved wallet has to
         // work without a single successful write, so this row expects the wallet and no notice.
         h.store->setFaultHook([](Op op, auto) { return op != Op::Get; });
       },
       nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    h.storeSavedWallet();
    c.spoil(h);
    ::testing::internal::CaptureStderr();
    h.start();
    h.settle();
    ::testing::internal::GetCapturedStderr();
    auto m = h.model();
    EXPECT_EQ(m["hasWallet"], c.notice == nullptr);
    if (c.notice) {
      // An assertion rather than an expectation, because get<std::string>() on the next line would
      // throw if the field were null.
      ASSERT_TRUE(m["savedWalletError"].is_string());
      EXPECT_NE(m["savedWalletError"].get<std::string>().find(c.notice), std::string::npos)
          << m["savedWalletError"];
      // Creation is refused over the stored key, before anything is registered.
      h.action("createAccount");
      h.settle();
      EXPECT_EQ(h.serviceCalls("POST", "/v1/wallets"), 0);
      EXPECT_NE(h.lastToast().find("error|Account Creation Failed|"), std::string::npos);
    } else {
      EXPECT_TRUE(m["savedWalletError"].is_null());
    }
    // Checked for every row and after the refused creation, so neither the failed load nor the
    // attempt to create may have touched the key.
    EXPECT_EQ(h.host.vault, ControllerHarness::kShardAKey);
    if (c.mendable) {
      // An empty function clears the hook. It has to be cleared before loadSavedWallet, which
      // reads the store again without a new start.
      h.store->setFaultHook({});
      h.action("loadSavedWallet");
      h.settle();
      EXPECT_TRUE(h.model()["hasWallet"]);
      EXPECT_TRUE(h.model()["savedWalletError"].is_null());
    }
  }
}

// A store that could not be read at the start holds more than the wallet: Try Again takes all of
// it, and nothing is written over it before.
TEST(lifecycle, try_again_loads_all_the_store_holds_before_any_write) {
  using Op = state::LocalStore::Operation;
  const std::string alice = "0xabcd111111111111111111111111111111119f3e";
  const std::string bob = "0x3333333333333333333333333333333333333333";
  ControllerHarness h;
  h.storeSavedWallet();
  // Kept as the exact stored text, so the later comparison is byte for byte and would notice even
  // a rewrite with the same contacts.
  const std::string book = state::addressBookText({{alice, "Alice"}});
  h.store->set(state::kAddressBookKey, book);
  h.store->set(state::kTotpEnrolledKey, "true");
  h.store->set(state::kHideAmountsKey, "true");
  state::TransactionRecord sent{.id = "tx-1",
                                .hash = "0x" + std::string(64, 'a'),
                                .counterparty = bob,
                                .amount = "1",
                                .asset = "ETH",
                                .timestamp = 1,
                                .status = std::string(state::kConfirmed)};
  state::appendRecord(*h.store, kWalletAddress, sent);
  // Set only after all the data is in the store. From here the start can read none of it: wallet,
  // contacts, two-factor flag, hidden amounts and history are all unknown to the controller.
  h.store->setFaultHook([](Op op, auto) { return op == Op::Get; });
  ::testing::internal::CaptureStderr();
  h.start();
  h.settle();
  ASSERT_TRUE(h.model()["savedWalletError"].is_string());
  // Refused while the book is not known: the stored one stays.
  h.store->setFaultHook([](Op op, auto) { return op == Op::Get; });
  // Saving a contact takes three steps: open the editor for an address, set the name, save. With
  // the book unread, a save would write a list with Bob alone and lose Alice, so it must be
  // refused.
  h.action("editContact", {{"address", bob}});
  h.setField("contactName", "Bob");
  h.action("saveContact");
  // The stored setting is "true" but could not be read. Writing false now would replace a choice
  // the controller has not seen, so the store must still say "true" below.
  h.setField("hideAmounts", false);
  // The test reads the store itself on the next lines, and the hook would refuse those reads as
  // well.
  h.store->setFaultHook({});
  EXPECT_EQ(h.store->get(state::kAddressBookKey), book);
  EXPECT_EQ(h.store->get(state::kHideAmountsKey), "true");
  h.action("loadSavedWallet");
  h.settle();
  ::testing::internal::GetCapturedStderr();
  auto m = h.model();
  ASSERT_TRUE(m["hasWallet"]);
  EXPECT_EQ(m["addressBook"], json::array({{{"address", alice}, {"name", "Alice"}}}));
  EXPECT_TRUE(m["totpEnrolled"]);
  EXPECT_TRUE(m["hideAmounts"]);
  ASSERT_EQ(m["transactions"].size(), 1u);
  EXPECT_EQ(m["transactions"][0]["id"], "tx-1");
  // The same edit as before, now with the book loaded. It is accepted and adds to the stored list:
  // Alice and Bob make 2 entries.
  h.action("editContact", {{"address", bob}});
  h.setField("contactName", "Bob");
  h.action("saveContact");
  EXPECT_EQ(state::parseAddressBook(*h.store->get(state::kAddressBookKey)).size(), 2u);
}

// Each row gives creation a different reason to stop. The stop has to come before the wallet is
// registered and before any key is saved, so no row may reach the service or send save_shard_a,
// and the vault must equal its copy from before the start.
TEST(lifecycle, creation_never_writes_over_a_key_or_a_loaded_wallet) {
  using Op = state::LocalStore::Operation;
  const std::string stored = "A device key is already stored on this computer";
  const std::string loaded = "A wallet is already loaded on this computer.";
  struct Case {
    const char* name;
    std::function<void(ControllerHarness&)> setUp;
    std::string inToast;
  } cases[] = {
      {"wallet loaded", [](ControllerHarness& h) { h.storeSavedWallet(); }, loaded},
      {"key in the vault only",
       [](ControllerHarness& h) { h.host.vault = "0x" + std::string(64, '7'); }, stored},
      {"key in the store outside the host",
       [](ControllerHarness& h) {
         // Outside the host the device key is kept in the local store, so a key there has to block
         // creation just as one in the vault does.
         h.hosted = false;
         h.store->set(state::kShardAKey, "0x" + std::string(64, '7'));
       },
       stored},
      {"vault unreadable",
       [](ControllerHarness& h) { h.host.refusals["has_shard_a"] = "Failed to read keystore"; },
       "Failed to read keystore"},
      {"store not writable",
       [](ControllerHarness& h) {
         // Reads work, so nothing looks wrong until something is written. Creation must find this
         // out before it registers, or the service would hold a wallet that this computer cannot
         // save.
         h.store->setFaultHook([](Op op, auto) { return op != Op::Get; });
       },
       "Failed to write local store: storage refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    c.setUp(h);
    // A copy of the optional, so rows that begin with an empty vault also check that it stays
    // empty.
    auto vault = h.host.vault;
    ::testing::internal::CaptureStderr();
    h.start();
    h.settle();
    h.action("createAccount");
    h.settle();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.serviceCalls("POST", "/v1/wallets"), 0);
    EXPECT_EQ(h.host.vault, vault);
    // Only the saving command is counted, since asking the vault whether it holds a key is part of
    // the check itself.
    EXPECT_EQ(std::count(h.host.commands.begin(), h.host.commands.end(), "save_shard_a"), 0);
    auto toast = h.lastToast();
    EXPECT_EQ(toast.rfind("error|Account Creation Failed|", 0), 0u) << toast;
    EXPECT_NE(toast.find(c.inToast), std::string::npos) << toast;
    EXPECT_FALSE(h.model()["busy"]);
  }
}

TEST(lifecycle, balance_texts_round_the_double) {
  struct Case {
    const char* wei;
    std::uint64_t usdgUnits;
    const char* eth;
    const char* usdg;
  } cases[] = {
      {"0x246139ca8000", 1'005'000, "0.0000", "1.00"},  // 0.00004 ETH; 1.005 lies below
      {"0xde092526d998000", 0, "1.0000", "0.00"},       // 0.99996 ETH
      {"0x0", 1'234'567, "0.0000", "1.23"},
  };
  for (const auto& c : cases) {
    ControllerHarness h;
    h.node["eth_getBalance"] = answers(c.wei);
    std::uint64_t units = c.usdgUnits;
    h.node["eth_call"] = [units](const json& params) {
      // eth_call serves more than one kind of read, told apart by the first four bytes of the
      // data. Calls beginning with 0x35567e1a get 0, and the others get the USDG units.
      bool nonce = params[0]["data"].get<std::string>().rfind("0x35567e1a", 0) == 0;
      // Room for "0x", 64 hex digits and the terminating zero: 2 + 64 + 1 = 67. The answer is one
      // 32-byte word, padded with zeros on the left.
      char word[67];
      std::snprintf(word, sizeof word, "0x%064lx", static_cast<unsigned long>(nonce ? 0 : units));
      return NodeAnswer{.result = word};
    };
    h.startWithWallet();
    EXPECT_EQ(h.model()["ethBalance"], c.eth);
    EXPECT_EQ(h.model()["usdgBalance"], c.usdg);
  }
}

TEST(lifecycle, failed_balance_read_keeps_texts_and_ends_syncing) {
  ControllerHarness h;
  h.startWithWallet();
  // Taken after a complete sync. The later refresh reads ETH but fails on eth_call, and such a
  // partial read must not count as a sync, so this value has to stay the same.
  auto syncedAt = h.model()["lastSyncAt"];
  h.node["eth_call"] = fails("execution reverted");
  ::testing::internal::CaptureStderr();
  h.action("refreshBalances");
  h.settle();
  std::string err = ::testing::internal::GetCapturedStderr();
  auto m = h.model();
  EXPECT_EQ(m["ethBalance"], "1.5000");  // the ETH read itself succeeded
  EXPECT_EQ(m["usdgBalance"], "250.00");
  EXPECT_EQ(m["lastSyncAt"], syncedAt);
  EXPECT_FALSE(m["syncing"]);
  EXPECT_NE(err.find("Balance fetch error (counterfactual wallet or network):"), std::string::npos);
}

TEST(lifecycle, late_balances_of_a_reset_wallet_are_dropped) {
  ControllerHarness h;
  h.hosted = false;
  h.store->set(state::kTotpEnrolledKey, "true");  // a reset is allowed
  h.startWithWallet();
  h.node["eth_getBalance"] = answers("0x1bc16d674ec80000");  // 2 ETH, answered late
  // No settle between these three actions: the balance request is still open when the wallet is
  // reset. Its 2 ETH answer then belongs to a wallet that is gone, and applying it would show
  // 2.0000 where 0.0000 is expected. The syncing flag must end all the same.
  h.action("refreshBalances");
  h.action("resetWallet");
  h.action("confirmReset");
  h.settle();
  auto m = h.model();
  EXPECT_FALSE(m["hasWallet"]);
  EXPECT_EQ(m["ethBalance"], "0.0000");
  EXPECT_FALSE(m["syncing"]);
}

TEST(lifecycle, a_backup_never_confirmed_stays_not_saved_across_a_start) {
  // How the backup dialog ends: closed after the key was revealed, answered "I Saved It" after
  // the question, or never (the window closed during creation).
  enum class Ending { Revealed, Answered, WindowClosed };
  struct Case {
    const char* name;
    Ending ending;
    bool saved;
  } cases[] = {{"revealed", Ending::Revealed, true},
               {"answered", Ending::Answered, true},
               {"window closed", Ending::WindowClosed, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    h.start();
    h.action("createAccount");
    h.settle();
    EXPECT_FALSE(h.model()["backupSaved"]);
    EXPECT_FALSE(h.model()["backupReplacing"]);
    // "no" is written during creation, before the dialog is dealt with. That is why a window
    // closed at this point is still known as unsaved at the next start.
    EXPECT_EQ(h.store->get(state::kShardCSavedKey), "no");
    if (c.ending == Ending::Revealed) h.setField("backupKeyVisible", true);
    if (c.ending != Ending::WindowClosed) h.action("dismissBackup");
    // Without a reveal, the first dismissBackup only raises the question and the second one counts
    // as the answer. With a reveal, a single dismissal is enough.
    if (c.ending == Ending::Answered) {
      EXPECT_TRUE(h.model()["backupAsking"]);
      EXPECT_FALSE(h.model()["backupSaved"]) << "asked, not yet answered";
      h.action("dismissBackup");
    }
    EXPECT_EQ(h.model()["backupSaved"], c.saved);
    // The backup confirmed, the exit kit is the creation's next step, offered once.
    EXPECT_EQ(h.model()["exitKitOffered"], c.saved);
    // Opening the backup dialog again later and closing it must not bring the exit kit offer back,
    // so the offer is tied to the first confirmation and not to every dismissal.
    if (c.saved) {
      h.setField("exitKitOffered", false);
      h.setField("backupOpen", true);
      h.action("dismissBackup");
      EXPECT_FALSE(h.model()["exitKitOffered"]);
    }
    // The same store and vault are used again. Creation sealed the keys with the password, so the
    // wallet appears only after unlock.
    h.start();  // the next start
    h.settle();
    h.unlock();
    ASSERT_TRUE(h.model()["hasWallet"]);
    EXPECT_EQ(h.model()["backupSaved"], c.saved);
    // Both sides are booleans: the warning must be the last toast when the backup was not saved,
    // and must not be when it was.
    EXPECT_EQ(h.lastToast() ==
                  "error|Recovery Key Never Saved|" + std::string(state::kBackupNeverSavedText),
              !c.saved)
        << h.lastToast();
  }
}

// Runs creation with the device key kept in the vault and then in the local store, and checks the
// same finished state for both. The secrets must be sealed wherever they are kept, while the
// addresses are stored in clear.
TEST(lifecycle, creation_stores_shard_a_first_then_the_wallet) {
  for (bool hosted : {true, false}) {
    ControllerHarness h;
    h.hosted = hosted;
    // An empty history under the legacy key. After creation that key is gone and the list stands
    // under the key made from the wallet's address.
    h.store->set(state::kLegacyTransactionsKey, "[]");
    h.start();
    h.action("createAccount");
    h.settle();
    auto m = h.model();
    ASSERT_TRUE(m["hasWallet"]);
    EXPECT_EQ(m["walletAddress"], kWalletAddress);
    EXPECT_TRUE(m["backupOpen"]);
    EXPECT_TRUE(m["shardCKeyHeld"]);
    // "0x" plus 64 hex digits is 66 characters. The model tells the page how long the key is while
    // the key field stays empty until it is revealed.
    EXPECT_EQ(m["shardCKeyLength"], 66);
    EXPECT_EQ(m["shardCKey"], "");  // not revealed
    EXPECT_FALSE(m["busy"]);
    // Sealed: the clear key and api key come back only with the password.
    auto shardA = hosted ? h.host.vault : h.store->get(state::kShardAKey);
    ASSERT_TRUE(shardA);
    EXPECT_TRUE(wallet::isSealedText(*shardA));
    // Each secret is opened under its own label, "shard_a" here and "api_key" below. The 66
    // characters show that the whole key came back.
    EXPECT_EQ(h.opened(shardA, "shard_a")->size(), 66u);
    EXPECT_TRUE(wallet::isSealedText(*h.store->get(state::kApiKeyKey)));
    EXPECT_EQ(h.opened(h.store->get(state::kApiKeyKey), "api_key"), "api-key-1");
    EXPECT_EQ(h.store->get(state::kShardBAddressKey), kShardBAddress);
    EXPECT_EQ(h.store->get(state::kShardCAddressKey), m["shardCAddress"].get<std::string>());
    EXPECT_EQ(h.store->get(state::historyKey(kWalletAddress)), "[]");
    EXPECT_FALSE(h.store->get(state::kLegacyTransactionsKey));
    EXPECT_EQ(h.lastToast(), "success|Account Initialized|Your 2-of-3 threshold account is ready.");
    EXPECT_EQ(m["ethBalance"], "1.5000");
  }
}

TEST(lifecycle, creation_retries_only_when_the_service_gives_no_answer) {
  testing::SilentServer unreachable(testing::SilentServer::Mode::Drop);
  // Declared before the harness, so it is destroyed after it and stays valid for as long as the
  // controller uses it.
  VirtualClock clock;  // the waits between the attempts pass at once
  ControllerHarness h;
  h.clock = &clock;
  auto settings = h.fakeSettings();
  // Only the wallet service address is replaced, so the node and the other feeds still answer and
  // the retries concern the service alone.
  settings.walletServiceUrl = unreachable.url();
  h.start(settings);
  const std::int64_t began = clock.now();
  h.action("createAccount");
  h.settle();
  EXPECT_EQ(unreachable.connections(), 1 + 3);  // the health request, then three registrations
  EXPECT_GE(clock.now() - began, 5000);         // two waits of 2.5 s
  // The whole toast list is compared: three failed attempts must end in one message, not one for
  // each attempt.
  EXPECT_EQ(h.toasts(), std::vector<std::string>{"error|Account Creation Failed|" + kUnreachable});
  EXPECT_FALSE(h.model()["busy"]);
  EXPECT_FALSE(h.model()["hasWallet"]);
}

// An answer, even a 500, ends creation at once, since a repeat could register a second wallet. The
// vault row fails after registration succeeded, so it too counts one POST, and neither row may
// leave a wallet address in the store.
TEST(lifecycle, other_creation_failures_end_after_one_attempt) {
  struct Case {
    const char* name;
    std::function<void(ControllerHarness&)> fault;
    std::string toast;
  } cases[] = {
      {"service refuses",
       [](ControllerHarness& h) {
         h.service["POST /v1/wallets"] = [](const RecordedRequest&) {
           // The service's own word "boom" does not reach the user. The toast carries a general
           // sentence instead.
           return Reply{.status = 500, .body = R"({"error":"boom"})"};
         };
       },
       "Network broadcast issue. Please verify recipient address and retry."},
      {"vault refuses",
       [](ControllerHarness& h) { h.host.refusals["save_shard_a"] = "Failed to write keystore"; },
       "Failed to write keystore"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    // Set before the start, so the fault is in place for everything the controller sends.
    c.fault(h);
    h.start();
    h.action("createAccount");
    h.settle();
    EXPECT_EQ(h.serviceCalls("POST", "/v1/wallets"), 1);
    EXPECT_EQ(h.toasts(), std::vector<std::string>{"error|Account Creation Failed|" + c.toast});
    EXPECT_FALSE(h.store->get(state::kWalletAddressKey));
    EXPECT_FALSE(h.model()["busy"]);
  }
}

TEST(lifecycle, the_device_keys_own_eth_is_shown_apart_from_the_wallets) {
  struct Case {
    const char* deviceWei;
    const char* shown;
  } cases[] = {{"0x0", ""}, {"0x6a94d74f430000", "0.030000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceWei);
    ControllerHarness h;
    h.node["eth_getBalance"] = [&c](const nlohmann::json& params) {
      // The fake tells the two accounts apart by the address asked for. It is lowered first, so
      // the letter case used in the request does not matter. The wallet gets 1.5 ETH and any other
      // address gets the row's amount.
      const bool wallet = wallet::lowerCase(params[0].get<std::string>()) == kWalletAddress;
      return NodeAnswer{.result = wallet ? "0x14d1120d7b160000" : c.deviceWei};
    };
    h.startWithWallet();
    h.setField("activeView", "shards");
    h.settle();
    // The device key's ETH is shown with six decimals, so 0.03 ETH reads 0.030000, and a zero
    // balance gives an empty text instead of a row of zeros.
    EXPECT_EQ(h.model()["deviceEthBalance"], c.shown);
    EXPECT_EQ(h.model()["ethBalance"], "1.5000") << "the wallet's own, without the device key's";
  }
}

TEST(lifecycle, reset_is_refused_while_it_would_strand_funds) {
  struct Case {
    const char* name;
    const char* eth;  // the node's balance answer
    bool totp, refused;
  } cases[] = {
      {"funds without 2FA", "0x14d1120d7b160000", false, true},
      {"USDG alone without 2FA", "0x0", false, true},  // the fake holds 250 USDG
      {"funds with 2FA", "0x14d1120d7b160000", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    h.node["eth_getBalance"] = answers(c.eth);
    // Enrollment is read from the store, so it must be there before the start. Left unset, the
    // wallet counts as having no two-factor recovery.
    if (c.totp) h.store->set(state::kTotpEnrolledKey, "true");
    h.startWithWallet();
    h.action("resetWallet");
    h.settle();
    // Holds for the allowed row as well: resetWallet only opens the question, and nothing is
    // cleared before confirmReset.
    EXPECT_TRUE(h.model()["hasWallet"]);
    // A refused reset asks nothing; an allowed one asks in the page first.
    EXPECT_EQ(h.model()["resetAsking"], !c.refused);
    if (c.refused) {
      EXPECT_EQ(h.lastToast(), "error|Reset Refused|" + std::string(state::kResetStrandsFundsText));
    }
  }
}

// Three passes over one wallet: a cancelled question, a vault that refuses to delete its key, and
// a reset that succeeds. Only the last may change anything, which shows that a failed reset leaves
// the wallet whole.
TEST(lifecycle, reset_asks_first_and_clears_everything) {
  ControllerHarness h;
  h.store->set(state::kTotpEnrolledKey, "true");  // a reset is allowed
  h.startWithWallet();
  // Cancel: the question goes, and an OK that comes after it does nothing.
  h.action("resetWallet");
  EXPECT_TRUE(h.model()["resetAsking"]);
  h.setField("resetAsking", false);
  // A confirmation counts only while the question is open. One that arrives late, after Cancel,
  // must not clear the wallet.
  h.action("confirmReset");
  h.settle();
  EXPECT_TRUE(h.model()["hasWallet"]);
  EXPECT_TRUE(h.host.questions.empty());  // asked in the page, never natively

  // With the key undeletable, the reset has to stop before it clears the rest. Otherwise a key
  // would remain in the vault with no wallet in the store. The failure goes to stderr and gives no
  // toast.
  h.host.refusals["delete_shard_a"] = "Failed to delete keystore file";
  ::testing::internal::CaptureStderr();
  h.action("resetWallet");
  h.action("confirmReset");
  h.settle();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to reset wallet:"),
            std::string::npos);
  EXPECT_TRUE(h.model()["hasWallet"]);
  EXPECT_TRUE(h.toasts().empty());

  h.host.refusals.clear();
  // A view chosen before the reset must survive it, so the reset clears the wallet's state but not
  // where the user is.
  h.setField("activeView", "tokens");
  h.action("resetWallet");
  h.action("confirmReset");
  h.settle();
  auto m = h.model();
  EXPECT_FALSE(m["hasWallet"]);
  EXPECT_EQ(m["walletAddress"], "");
  EXPECT_EQ(m["usdgBalance"], "0.00");
  EXPECT_EQ(m["activeView"], "tokens");
  EXPECT_EQ(m["ethPriceUsd"], 3000);  // kept until the next refresh
  EXPECT_FALSE(h.host.vault);
  // The stored price is cleared with everything else, although the model above still shows 3000.
  EXPECT_FALSE(h.store->get(state::kEthPriceKey));
  EXPECT_FALSE(h.store->get(state::kWalletAddressKey));
  EXPECT_EQ(h.lastToast(),
            "info|Wallet Reset|Local wallet state cleared. You can now create a new wallet.");
}

TEST(lifecycle, toasts_expire_after_four_seconds_and_can_be_dismissed) {
  VirtualClock clock;
  ControllerHarness h;
  h.clock = &clock;
  h.start();
  h.settle();
  h.action("copy", {{"what", "walletAddress"}, {"label", "Wallet address"}});
  // On this clock the first toast is made at 0 ms and the second at 1000 ms. At 4500 ms the first
  // one's timer has passed without touching the second, and at 5200 ms the second has gone too,
  // its four seconds having ended at 5000.
  clock.advance(milliseconds(1000));
  h.action("copy", {{"what", "walletAddress"}, {"label", "Second"}});
  auto first = h.model()["toasts"][0]["id"].get<std::string>();
  h.action("dismissToast", {{"id", first}});
  EXPECT_EQ(h.toasts(), std::vector<std::string>{"success|Copied|Second copied to clipboard"});
  clock.advance(milliseconds(3500));
  EXPECT_EQ(h.toasts().size(), 1u);  // the first one's timer found nothing to remove
  clock.advance(milliseconds(700));
  EXPECT_TRUE(h.toasts().empty());
}

TEST(lifecycle, the_entry_point_deposit_counts_as_held_eth) {
  ControllerHarness h;
  // Held at the entry point and not in the wallet. It counts in ethHeld and the total, 250 +
  // 1.5003 * 3000 = 4750.90, but ethBalance leaves it out.
  h.entryPointDeposit = 300'000'000'000'000;      // 0.0003 ETH
  h.store->set(state::kTotpEnrolledKey, "true");  // a reset is allowed
  h.startWithWallet();
  auto m = h.model();
  EXPECT_EQ(m["ethBalance"], "1.5000");  // what a transfer can move
  EXPECT_EQ(m["ethDeposit"], "0.0003");
  EXPECT_EQ(m["ethHeld"], "1.5003");
  EXPECT_DOUBLE_EQ(m["totalUsd"].get<double>(), 250 + 1.5003 * 3000);
  h.action("resetWallet");
  h.action("confirmReset");
  h.settle();
  EXPECT_EQ(h.model()["ethDeposit"], "0.0000");
  EXPECT_EQ(h.model()["ethHeld"], "0.0000");
}

// The total counts every unit read, not the 4 shown decimals; a reset counts them too.
TEST(lifecycle, the_total_and_the_reset_check_use_the_unrounded_balances) {
  ControllerHarness h;
  h.node["eth_getBalance"] = answers("0x2b5e3af16b188000");  // 3.125 ETH: shown as 3.1250
  h.entryPointDeposit = 40'000'000'000'000;                  // 0.00004 ETH: shown as 0.0000
  h.startWithWallet();
  auto m = h.model();
  EXPECT_EQ(m["ethHeld"], "3.1250");
  // 3.125 + 0.00004 ETH at 3000 gives 9375.12, plus 250 is 9625.12. Adding up the displayed 3.1250
  // would give 9625.00, so the twelve cents show that the exact amounts are used.
  EXPECT_DOUBLE_EQ(m["totalUsd"].get<double>(), 250 + 3.12504 * 3000);
  // Dust that rounds to 0.0000 is still held: without two-factor recovery no reset.
  ControllerHarness dust;
  dust.startWithWallet();
  dust.node["eth_getBalance"] = answers("0x246139ca8000");       // 0.00004 ETH
  // Clears the fake's usual 250 USDG, which alone would be enough to refuse a reset. The 0.00004
  // ETH is then the only reason left.
  dust.node["eth_call"] = answers("0x" + std::string(64, '0'));  // no deposit, no USDG
  dust.action("refreshBalances");
  dust.settle();
  EXPECT_EQ(dust.model()["ethHeld"], "0.0000");
  dust.action("resetWallet");
  dust.settle();
  EXPECT_TRUE(dust.model()["hasWallet"]);
  EXPECT_EQ(dust.lastToast().rfind("error|Reset Refused|", 0), 0u) << dust.lastToast();
}

// A record an earlier version kept with the amount as typed is shown in the one form; the store
// keeps what it holds.
TEST(lifecycle, older_records_show_their_amount_in_one_form) {
  ControllerHarness h;
  const std::string stored =
      R"([{"id":"tx-1","type":"send","counterparty":"0x1","amount":".50","asset":"USDG",)"
      R"("timestamp":1,"status":"confirmed"}])";
  h.store->set(state::historyKey(kWalletAddress), stored);
  h.startWithWallet();
  ASSERT_EQ(h.model()["transactions"].size(), 1u);
  // ".50" gains its leading zero and loses the trailing one. Only the shown copy changes, so
  // loading the list must not write it back.
  EXPECT_EQ(h.model()["transactions"][0]["amount"], "0.5");
  EXPECT_EQ(h.store->get(state::historyKey(kWalletAddress)), stored);
}

TEST(lifecycle, shard_b_is_online_only_once_the_health_check_answered) {
  struct Case {
    unsigned status;  // 0: the service never answers
    const char* shown;
  } cases[] = {{200, "online"}, {503, "unreachable"}, {0, "unreachable"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ControllerHarness h;
    testing::SilentServer dropping(testing::SilentServer::Mode::Drop);
    h.service["GET /health"] = [&c](const RecordedRequest&) {
      // The row with status 0 does not reach this handler, because its settings point to a server
      // that drops each connection.
      return Reply{.status = c.status, .body = "{}"};
    };
    auto settings = h.fakeSettings();
    if (c.status == 0) settings.walletServiceUrl = dropping.url();
    h.start(settings);
    // Checked before settle, while the health request is still open. The shard must not be called
    // online merely because nothing has failed yet.
    EXPECT_EQ(h.model()["shardBStatus"], "checking");
    h.settle();
    EXPECT_EQ(h.model()["shardBStatus"], c.shown);
  }
}

TEST(lifecycle, a_failed_sync_ends_with_a_toast_and_the_chain_badge) {
  ControllerHarness h;
  h.startWithWallet();
  EXPECT_TRUE(h.model()["chainReachable"]);
  // No usable answer from the node at all, unlike fails() further down, where the node answers
  // with an error of its own. Only the first kind may turn the chain badge off.
  h.node["eth_getBalance"] = unreachable(502);
  ::testing::internal::CaptureStderr();
  h.action("refreshBalances");
  h.settle();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(h.toasts(), std::vector<std::string>{
                            "error|Sync Failed|The chain did not answer. Balances may be out of "
                            "date."});
  EXPECT_FALSE(h.model()["chainReachable"]);
  EXPECT_EQ(h.model()["ethBalance"], "1.5000");  // the last known balances stay

  // A refusal the node answered names its cause and leaves the chain badge alone.
  h.node["eth_getBalance"] = answers("0x14d1120d7b160000");
  // A good refresh between the two failures turns the badge on again, so that the last check can
  // show that a refusal leaves it on.
  h.action("refreshBalances");
  h.settle();
  EXPECT_TRUE(h.model()["chainReachable"]);
  h.node["eth_getBalance"] = fails("header not found");
  ::testing::internal::CaptureStderr();
  h.action("refreshBalances");
  h.settle();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(h.lastToast(),
            "error|Sync Failed|The chain refused the balance read: header not found");
  EXPECT_TRUE(h.model()["chainReachable"]);
}

TEST(lifecycle, a_hidden_window_gets_no_clock_patches_and_catches_up_when_shown) {
  ControllerHarness h;
  h.startWithWallet();
  // The first argument says whether the window is shown, the second whether it has the focus.
  h.controller->setWindowState(false, false);
  // Lets work begun before the window was hidden finish. Its patches are dropped on the next line,
  // so only those made while hidden are judged.
  h.runFor(milliseconds(300));
  h.patches.clear();
  h.runFor(milliseconds(2200));
  for (const auto& p : h.patches) EXPECT_FALSE(json::parse(p).contains("utcClock")) << p;
  h.patches.clear();
  h.controller->setWindowState(true, true);
  h.runFor(milliseconds(50));
  // Shown again, the balances are read as well: the clock's patch is among the first ones.
  EXPECT_TRUE(std::any_of(h.patches.begin(), h.patches.end(), [](const std::string& p) {
    return json::parse(p).contains("utcClock");
  }));
}

}  // namespace
}  // namespace varkesto::testing
