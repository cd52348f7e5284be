#pragma once
// The page's single controller: every value the views show (as the JSON view-model) and every
// flow that changes them. It runs on the GLib main loop; flows are coroutines that interleave
// only where they wait.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "chain/chain_reader.hpp"
#include "chain/market_feeds.hpp"
#include "chain/rpc_transport.hpp"
#include "platform/task.hpp"
#include "state/address_book.hpp"
#include "state/clock.hpp"
#include "state/device_keys.hpp"
#include "state/emergency_flow.hpp"
#include "state/file_saver.hpp"
#include "state/host_bridge.hpp"
#include "state/key_lock.hpp"
#include "state/keyring.hpp"
#include "state/local_store.hpp"
#include "state/notifier.hpp"
#include "state/operation_context.hpp"
#include "state/operation_keep.hpp"
#include "state/operation_outcome.hpp"
#include "state/operation_prepare.hpp"
#include "state/pending_recovery.hpp"
#include "state/recipient_check.hpp"
#include "state/stored_state.hpp"
#include "state/timers.hpp"
#include "state/toast.hpp"
#include "state/transaction_record.hpp"
#include "state/view_model.hpp"
#include "wallet/secret.hpp"
#include "wallet/threshold_wallet.hpp"

namespace varkesto::state {

/// Where the controller reaches the outside. Base URLs carry no trailing "/".
struct Settings {
  std::string walletServiceUrl;
  std::string chainRpcUrl;
  std::string explorerUrl;
  std::string priceServiceUrl;
  std::string websiteUrl;
  std::string socialUrl;
  /// How often balances and incoming transfers are looked for while the window is shown; 0
  /// turns the refresh off (the history still fills once when a wallet is set).
  std::chrono::milliseconds liveRefreshEvery{15000};
  /// The time, waits and timers of the flows; nullptr: the GLib loop's (loopClock). Must outlive
  /// the controller.
  Clock* clock = nullptr;
  /// The Argon2id costs a new password's wrapped key is made with.
  wallet::KdfCost kdfCost = wallet::defaultKdfCost();
};

/// Why a reset is refused while the wallet holds funds and two-factor recovery is not set up.
inline constexpr std::string_view kResetStrandsFundsText =
    "This wallet holds funds and two-factor recovery is not set up, so Shard C alone could not "
    "recover it after a reset. Set up 2FA first, move the funds out, or keep this computer's "
    "key: save the exit kit and keep Shard C.";

/// Why creation is refused, and what the saved-wallet notice says.
inline constexpr std::string_view kWalletLoadedText =
    "A wallet is already loaded on this computer. Reset it before creating a new one.";
/// Followed by the vault file's directory and kKeyStoredAdvice.
inline constexpr std::string_view kKeyStoredText =
    "A device key is already stored on this computer, and creating a wallet would replace it: ";
inline constexpr std::string_view kKeyStoredAdvice =
    ". Recover the wallet it belongs to, or move the file shard_a.vault out of that directory to "
    "start afresh.";
inline constexpr std::string_view kKeyWithoutWalletText =
    "A device key is stored on this computer, but the local store holds no wallet for it. "
    "Recover the wallet with its address, Shard C and a 2FA code; the key is kept until then.";
/// What a start says of a wallet whose Shard C was never confirmed saved.
inline constexpr std::string_view kBackupNeverSavedText =
    "This wallet's recovery key (Shard C) was never saved: the window closed before its backup "
    "was confirmed. Until it is replaced, only this computer's key and the wallet service can "
    "sign; move the funds to a wallet whose backup you keep.";
/// Why an archived device key is kept when its removal is asked for.
inline constexpr std::string_view kArchivedKeyGoneText =
    "This archived key is no longer on this computer.";
inline constexpr std::string_view kArchivedKeyUnreadableText =
    "This key was sealed under an earlier password, so its address cannot be read here and the "
    "chain cannot show that it no longer owns a wallet. It is kept.";
inline constexpr std::string_view kArchivedKeyWalletUnknownText =
    "The wallet this key belonged to is not known on this computer, so the chain cannot show "
    "that the key no longer owns it. It is kept.";
inline constexpr std::string_view kArchivedKeyChainUnreadText =
    "The chain could not be read, so it cannot show that this key is no longer an owner. It is "
    "kept; try again later.";
inline constexpr std::string_view kArchivedKeyNotDeployedText =
    "The wallet this key belonged to is not on chain yet, and the key would own it once it is. "
    "It is kept.";
/// Followed by the wallet's address and ". It is kept."
inline constexpr std::string_view kArchivedKeyStillOwnerText =
    "The chain still counts this key as an owner of wallet ";
inline constexpr std::string_view kStoreFailedAdvice =
    "Your device key is kept. Free disk space or restore access to the app's data in ";
/// Why a value is not written while the saved wallet could not be loaded.
inline constexpr std::string_view kNotLoadedText =
    "Failed to write local store: what it holds is not loaded yet; press Try Again first";

class WalletController {
 public:
  /// `host`, `keys` and `store` must outlive the controller. Nothing runs before start().
  WalletController(Settings settings, HostBridge& host, DeviceKeys& keys, LocalStore& store);
  WalletController(const WalletController&) = delete;
  WalletController& operator=(const WalletController&) = delete;
  /// Stops the timers; lets an open submission, recovery or creation finish for at most
  /// policy::kCloseLimit of real time (its outcome is kept: a pending record, a pending key),
  /// then cancels every request and wait still open and runs the main loop until the flows have
  /// ended.
  ~WalletController();

  /// The start-up sequence: feeds and their poll, clock, splash timer, history load, the
  /// unanswered health request, loadSavedWallet.
  void start();
  /// One intent of the page protocol (protocol/page_protocol.txt, state/intents.md). Bad JSON, an
  /// unknown intent or a value of the wrong type is written to stderr and ignored.
  void handleIntent(std::string_view intentJson);
  /// The full view-model as JSON.
  std::string snapshot() const { return model_.snapshot(); }
  /// Receives each coalesced patch (the changed members), at most once per main-loop iteration
  /// and never from inside handleIntent.
  void setPatchSink(std::function<void(const std::string& patchJson)> sink) {
    model_.setPatchSink(std::move(sink));
  }
  /// Whether the window is shown (not minimised or hidden) and has the focus. While it is not
  /// shown nothing is refreshed by itself and the clock sends no patches; shown again, the
  /// balances are read and the clock catches up at once. A controller that is never told counts
  /// as shown and focused.
  void setWindowState(bool shown, bool focused);
  /// Where notifications go (confirmed, failed and incoming transfers while the window has not
  /// the focus); none by default. Must outlive the controller.
  void setNotifier(Notifier* notifier) { notifier_ = notifier; }
  /// Where "Export history" and "Save exit kit" save; without one the export says it is not
  /// available here. Must outlive the controller.
  void setFileSaver(FileSaver* saver) { fileSaver_ = saver; }
  /// A notification's click: the Wallet view with the row of `transactionId` picked out.
  void showTransaction(const std::string& transactionId);
  /// Locks the wallet (for `reason`): the data key, the keys and the api key leave memory and
  /// the unlock screen hides the wallet. A wallet without a password cannot lock.
  void lock(LockReason reason);
  /// Unlocks with a data key found elsewhere (the login keyring), as the right password does.
  void unlockWith(wallet::DataKey key);
  /// Where "Unlock with my login keyring" keeps the data key; none by default, and the option is
  /// not offered. Set before start(); must outlive the controller.
  void setKeyring(Keyring* keyring) { keyring_ = keyring; }
  /// True while no flow is running (timers and the feeds' own requests do not count).
  bool idle() const { return life_->running == 0; }

 private:
  struct Life {
    int running = 0;
    int keeping = 0;  ///< flows whose outcome must be found out and kept before the end
  };
  /// Marks a flow as keeping for as long as it lives.
  struct Keeping {
    explicit Keeping(std::shared_ptr<Life> l) : life(std::move(l)) { ++life->keeping; }
    Keeping(const Keeping&) = delete;
    Keeping& operator=(const Keeping&) = delete;
    ~Keeping() { --life->keeping; }
    std::shared_ptr<Life> life;
  };
  using Task = platform::Task<void>;

  // Plumbing (wallet_controller.cpp).
  void launch(Task task, std::string label);
  static Task tracked(std::shared_ptr<Life> life, Task task);
  std::int64_t now() const;
  void set(Member member, Json value) { model_.set(member, std::move(value)); }
  const Json& get(Member member) const { return model_.get(member); }
  std::string text(Member member) const { return get(member).get<std::string>(); }
  bool flag(Member member) const { return get(member).get<bool>(); }
  void showToast(std::string type, std::string title, std::string message);
  void dismissToast(const std::string& id);
  void publishToasts();
  void copyToClipboard(const std::string& text, const std::string& label);
  void openLink(const std::string& uri);
  /// `history`: the wallet's history as just read; none: read it from the store.
  void setWallet(wallet::ThresholdWallet wallet, wallet::SecretText shardCKey,
                 std::optional<std::vector<TransactionRecord>> history = std::nullopt);
  void clearWallet();
  /// The user confirmed that Shard C is saved: kept in the store and shown.
  void markBackupSaved();
  void publishWalletAddress(const std::string& address,
                            std::optional<std::vector<TransactionRecord>> history = std::nullopt);
  /// Shows what the store was read to hold; from then on its values may be written.
  void applyStoredState(StoredState state);
  void publishShardCKey();
  /// Replaces the whole history and sends it whole: a load, an unlock, another wallet.
  void setTransactions(RecordList records);
  /// Replaces the record with `record`'s id (nothing when none); the page receives it alone.
  void putRecord(const TransactionRecord& record);
  /// Inserts `record` before record `index` (at the end when `index` is the size); the page
  /// receives it alone.
  void insertRecord(std::size_t index, const TransactionRecord& record);
  /// Keeps what the history derives (small transfers, tracking, suggestions, the detail view)
  /// current after a change of `record` alone.
  void recordChanged(const TransactionRecord& record);
  void publishEthPrice();
  /// The ETH price in USD when the wallet has fetched one (finite, above 0).
  std::optional<double> knownEthPrice() const;
  void publishTotal();
  void makeReceiveQr();
  /// What the steps of a signed operation reach (state/operation_context.hpp).
  OperationContext operationContext();

  // Intents (intents.cpp).
  void applyIntent(const Json& intent);
  void setField(const std::string& field, const Json& value);
  /// Reads the action and runs its handler below: one per action of the protocol, or
  /// runAction does not compile.
  void runAction(std::string_view name, const Json& args);
  void on(const actions::CreateAccount&);
  void on(const actions::LoadSavedWallet&);
  void on(const actions::ResetWallet&);
  void on(const actions::RefreshBalances&);
  void on(const actions::OpenSend&);
  void on(const actions::ReviewTransfer&);
  void on(const actions::ConfirmTransfer&);
  void on(const actions::SetUpTotp&);
  void on(const actions::StartTotpPairing&);
  void on(const actions::RepairTotp&);
  void on(const actions::ConfirmTotpPairing&);
  void on(const actions::RecoverAccount&);
  void on(const actions::ReplaceServiceCredential&);
  void on(const actions::DismissBackup&);
  void on(const actions::DismissToast& action);
  void on(const actions::Copy& action);
  void on(const actions::EditContact& action);
  void on(const actions::SaveContact&);
  void on(const actions::DeleteContact& action);
  void on(const actions::RecipientPasted& action);
  void on(const actions::ExportHistory&);
  void on(const actions::OpenExplorer& action);
  void on(const actions::OpenLink& action);
  void on(const actions::RetryTransfer& action);
  void on(const actions::CancelTransfer& action);
  void on(const actions::WithdrawDeposit&);
  void on(const actions::TypePassword& action);
  void on(const actions::Unlock& action);
  void on(const actions::LockNow&);
  void on(const actions::ChangePassword& action);
  void on(const actions::SetKeyringUnlock& action);
  void on(const actions::RemoveArchivedKey& action);
  void on(const actions::ProtectWallet&);
  void on(const actions::OpenEmergency&);
  void on(const actions::CheckEmergencyKey& action);
  void on(const actions::ReviewEmergency&);
  void on(const actions::ConfirmEmergency&);
  void on(const actions::CloseEmergency&);
  void on(const actions::SaveExitKit&);
  void on(const actions::ReplaceShardC&);
  /// The value of an enum-typed member, and its typed setter (ViewModel::enumValue, setEnum).
  template <Member M>
  typename MemberEnum<M>::type enumValue() const {
    return model_.enumValue<M>();
  }
  template <Member M>
  void setEnum(typename MemberEnum<M>::type value) {
    model_.setEnum<M>(value);
  }

  // Lifecycle and feeds (lifecycle_flows.cpp).
  Task loadSavedWallet();
  /// `asked`: the user's Sync, whose failure ends with a toast. `withFeeds`: the price and gas
  /// feeds are read again too (not by the live refresh, which runs every block).
  Task refreshBalances(std::string address, bool asked = false, bool withFeeds = true);
  Task checkShardAOwner(std::string account, std::string shardA);
  /// `deviceEthBalance`: the device key's own ETH, "" when it holds none (read as Shard Health
  /// opens).
  platform::Task<void> readDeviceBalance(std::string shardA);
  Task createAccount();
  Task createAttempt(wallet::ShardKey shardA, wallet::ShardKey shardC, std::string idempotencyKey);
  /// Fails with StateError when a wallet is loaded, a device key is stored (vault or store), or
  /// the store cannot be written: creation never writes over a key.
  Task refuseCreationOverKey();
  /// True when the wallet holds funds (its ETH, EntryPoint deposit or USDG) and 2FA is not active.
  bool resetWouldStrandFunds() const;
  /// The reset itself, once its question was answered OK: the key archived, the store cleared.
  Task resetWallet();
  Task sendHealthRequest();

  // Transfers (transfer_flow.cpp).
  void openSend();
  Task readGasReserve();
  /// The form check: the amount in the asset's smallest unit, or nothing after an error toast.
  std::optional<wallet::Uint256> checkTransferForm();
  void reviewTransfer();
  Task simulateTransfer(std::string recipient, wallet::Uint256 units, std::string asset);
  Task confirmTransfer();

  /// Maps the outcome of the transfer `record` (of the wallet at `address`, made under `epoch`)
  /// to the record, the dialog and the toasts; `direct`: it went the direct route.
  Task finishTransfer(Outcome outcome, TransactionRecord record, bool direct, std::string address,
                      std::uint64_t epoch);

  // Retry and cancel by replacement (replacement_flow.cpp).
  /// Signs again the transfer of record `id` (a failed or pending user operation of this
  /// wallet), or a cancel of it (`cancel`, pending only), with its nonce, after the host's
  /// confirmation; then the outcome as finishTransfer maps it. Refused with a toast otherwise.
  Task replaceTransfer(std::string id, bool cancel);

  // The EntryPoint deposit back to the account (deposit_flow.cpp).
  /// Reads the deposit, prepares the withdrawal (withdrawalAmount), asks the host, signs with
  /// Shard A and Shard B and sends it through the bundler; the outcome as finishTransfer maps it.
  /// A toast says why when there is nothing to withdraw.
  Task withdrawDeposit();
  /// Called when the chain has included record `id` (`success`: its call succeeded): settles the
  /// other records with its nonce (siblingSettlements). True when `id` is a cancel, which it then
  /// settles and tells itself.
  bool settleSiblings(const std::string& id, bool success);

  // Transfer outcomes (transfer_tracking.cpp).
  /// The toast sentence of a failed transfer: `friendly`, unless the refusal names a replaced
  /// device key (asked of the chain) or an unfunded one on the direct path.
  platform::Task<std::string> transferFailureText(std::exception_ptr error, std::string friendly,
                                                  bool direct);
  /// Stores `record` and gives its id; an identical operation (same operationKey) already recorded
  /// is that record again, made pending with the new tracking: one operation, one record.
  std::string recordNew(const TransactionRecord& record);
  /// The pending record of `prepared` before it is signed away: no id yet, its fees (which a
  /// replacement must raise) and the ETH price known now.
  TransactionRecord pendingRecord(const PreparedOperation& prepared, std::string counterparty,
                                  std::string amount, std::string asset) const;
  /// The Keep of an operation of `address` with `nonce`: the first send stores `record` (given its
  /// id; recordNew), a later one (the direct route) marks it pending with what it sends while the
  /// wallet is still `epoch`'s; a user operation's nonce is held. `record` must outlive the sends.
  Keep keepRecord(TransactionRecord& record, std::string address, wallet::Uint256 nonce,
                  std::uint64_t epoch);
  /// Stores what the chain has shown of the record `id` (its chain members).
  void markRecord(const std::string& id, const ChainMark& mark);
  /// Looks again at the block of the confirmed record `id`: gone or replaced, the record is
  /// pending again (its nonce held, the incoming scan rewound); deep enough, settled.
  platform::Task<void> recheckBlock(std::string id);
  void settleRecord(const std::string& id, std::string_view status,
                    std::optional<std::string> reason,
                    const std::optional<Tracking>& tracking = std::nullopt);
  void historyWriteFailed(const std::exception& e);
  /// Tells that record `id` failed for `reason`: a toast and a notification, or while `locked`
  /// a notification only, without the reason.
  void tellFailed(bool locked, const std::string& reason, const std::string& id);
  /// Shows records just added to the store (newest first) in the list in memory.
  void showAdded(const std::vector<TransactionRecord>& added);
  platform::Task<bool> resolveRecord(std::string id);
  void scheduleTracking();
  /// While locked, follows the records of the account `address` at `entryPoint` (public values
  /// only) apart from the page's list; the next wallet or clearWallet ends it.
  void followLocked(std::string address, std::string entryPoint, RecordList records);
  /// The account whose records are followed: the wallet's, or while locked the followed one.
  std::string followedAddress() const;
  /// The records followed: the page's list, or while locked the ones kept apart.
  RecordList& followedRecords();
  /// Replaces the followed records; only an unlocked wallet's reach the page.
  void keepRecords(RecordList records);
  Task trackPending();
  // Address book and the recipient checks (contacts_flow.cpp).
  void publishAddressBook();
  void publishSuggestions();
  void editContact(const std::string& address);
  void saveContact();
  void deleteContact(const std::string& address);
  bool storeAddressBook(const AddressBook& book);
  void publishRecipientCheck(const std::string& recipient);
  Task checkRecipientCode(std::string recipient);
  bool lookAlikeUnconfirmed(const std::string& recipient) const;
  void noteCopied(const std::string& value);
  void setHideAmounts(bool hide);

  // The live account (live_account.cpp).
  void scheduleLiveRefresh();
  Task liveRefresh(bool balances);
  Task scanIncoming(std::string address, std::uint64_t head, std::uint64_t epoch);
  Task scanIncomingEth(std::string address, std::uint64_t head, std::uint64_t epoch);
  /// Looks at a receive's block again: a receive the chain no longer holds is marked so, one it
  /// holds again is confirmed again; settled once its block is deep.
  platform::Task<void> recheckReceive(std::string id);
  /// One run of the history rebuild of `address` while one is owed; never two at once.
  Task continueHistoryRebuild(std::string address);
  void notifyIfAway(DesktopNotification notification);
  void notifyReceived(const std::vector<TransactionRecord>& records);

  // The emergency transfer with Shard A and Shard C (emergency_flow.cpp).
  /// Ends the flow: the typed Shard C and the signed operation are wiped, the dialog closed.
  void endEmergency();
  Task checkEmergencyKey(wallet::SecretText key);
  /// The form check: the amounts, or nothing after setting `emergencyError`.
  std::optional<EmergencyAmounts> checkEmergencyForm();
  Task reviewEmergency();
  platform::Task<void> previewDeviceGas(std::uint64_t run);
  Task waitForDeviceFunding(std::uint64_t run, wallet::Uint256 needed);
  Task confirmEmergency();

  // Replace Shard C (shard_c_flow.cpp): rotateShardC once the new key's backup is confirmed.
  Task rotateShardC();

  // The exit kit (exit_kit_flow.cpp).
  Task saveExitKit();

  // The history export (export_flow.cpp).
  Task exportHistory();

  // The lock and the password (lock_flow.cpp).
  Task unlock(wallet::SecretText password);
  Task changePassword(wallet::SecretText current);
  Task protectWallet();
  /// Why the typed new password and its repeat cannot protect a new wallet; nullopt when they can.
  std::optional<std::string> passwordProblem() const;
  /// The data key a new wallet is sealed under, wrapped under `password` and kept: the held one
  /// (an unlocked wallet), else a new one. Fails with StateError.
  platform::Task<void> keepPassword();
  void forgetTypedPassword();
  /// Arms the idle lock's check (one at a time) while unlocked and a time is chosen.
  void armIdleLock();
  void setLockAfter(int minutes);
  void readLockAfter();

  // Archived device keys (archived_keys_flow.cpp).
  struct ArchivedRow {
    std::string id;
    std::string address;  ///< "" when it does not open under today's data key
    std::string wallet;   ///< "" when not known
    std::int64_t archivedAt = 0;
  };
  /// kArchivedWalletsKey's map; empty when absent or unreadable.
  Json readArchivedWallets();
  /// Notes the loaded wallet as the one its current key belongs to, before the key is archived.
  /// Fails with StateError.
  void noteArchivedWallet();
  platform::Task<std::vector<ArchivedRow>> readArchivedKeys();
  /// `archivedKeys` while unlocked.
  Task publishArchivedKeys();
  /// Removes the archived key `id` once the chain shows it is not an owner of its wallet; any
  /// doubt keeps it, with the reason in `archivedKeyRefusal`.
  Task removeArchivedKey(std::string id);

  // The login keyring's copy of the data key (keyring_flow.cpp).
  /// Asks whether a keyring answers (`keyringAvailable`) and reads the stored choice.
  Task readKeyring();
  /// A locked wallet opened with the data key kept in the keyring, when the choice is on and the
  /// key opens the sealed device key; anything else leaves the unlock screen as it is.
  platform::Task<void> unlockFromKeyring();
  /// Keeps the held data key in the keyring (`on`) or deletes it there, then stores the choice.
  Task chooseKeyringUnlock(bool on);
  /// The wallet the keyring's key was kept for, "" while the choice is off.
  std::string keyringWallet();
  /// The choice turned off without touching the keyring (a new data key was made).
  void forgetKeyringChoice();

  // Recovery and two-factor enrolment (recovery_flow.cpp).
  Task startTotpPairing();
  Task confirmTotpPairing();
  Task recoverAccount();
  /// Signs the rotation to the pending key with Shard C and Shard B, submits it and waits a
  /// little for the chain; returns once the key is Shard A. Otherwise drops the key only when
  /// the chain shows no rotation to it can execute (rotationEnded) and fails with the failure
  /// (refusals, co-signing failures) or RecoveryNotFinished kRecoveryNotConfirmedText.
  /// `codeSent` turns true when the code has gone to the service.
  platform::Task<void> rotateToPendingKey(PendingRecovery& pending, wallet::ShardKey shardC,
                                          std::string code, bool& codeSent);
  /// Stores the recovered wallet once the service's credential is had: the lookup's, else a
  /// reissued one (wallet/credential_request.hpp); fails with RecoveryNotFinished
  /// kCredentialMissingText without storing anything when neither gives it.
  Task completeRecovery(PendingRecovery pending, wallet::SecretText shardCKey);

  // The recovery's pending key (pending_recovery.cpp).
  platform::Task<std::optional<PendingRecovery>> loadPendingRecovery();
  platform::Task<void> keepPendingRecovery(const PendingRecovery& pending);
  void storePendingRecovery(const PendingRecovery& pending);
  platform::Task<void> dropPendingRecovery();
  /// True when the account's owner check says the key's address is one of its shards (a new
  /// device key can only be Shard A); false when the chain says no or cannot be read.
  platform::Task<bool> isShardA(std::string account, wallet::SecretText key);
  /// True when no rotation to the pending key can still execute: none may have left this device,
  /// or the chain has passed every nonce one was signed with and the key is not Shard A. False
  /// when the chain cannot be read.
  platform::Task<bool> rotationEnded(PendingRecovery pending);
  /// At start without a complete wallet: finishes a recovery the chain has carried out, and
  /// drops the key of one the chain has ended.
  Task finishPendingRecovery();
  /// "Replace the service credential": asks the question, then a new api key that revokes the
  /// old one, stored with the saved wallet; a failure keeps the old key.
  Task replaceServiceCredential();

  Settings settings_;
  HostBridge& host_;
  DeviceKeys& storedKeys_;
  KeyLock lock_;
  // Every key goes through here: sealed under the lock's data key.
  SealedDeviceKeys keys_{storedKeys_, lock_};
  LocalStore& store_;
  Clock& clock_;
  ViewModel model_;
  chain::RpcTransport transport_;
  chain::ChainReader reader_;
  Timers timers_{clock_};
  chain::MarketFeeds feeds_;
  std::shared_ptr<Life> life_ = std::make_shared<Life>();

  std::optional<wallet::ThresholdWallet> wallet_;
  wallet::SecretText shardCKey_;
  // Counts wallet replacements: a flow that started under another wallet drops its results.
  std::uint64_t walletEpoch_ = 0;
  RecordList transactions_;
  // The operationKey of every record put in `transactions_` since it was last set whole (a few
  // may have changed since): a new record is looked for among them only when its key is here.
  std::unordered_set<std::string> operationKeys_;
  // Records the store refused: kept in memory and shown until the page closes.
  std::set<std::string> unsaved_;
  bool trackingArmed_ = false;
  // While locked: the account followed without its keys, and its records, which the page never
  // gets until the unlock.
  struct LockedFollow {
    std::string address, entryPoint;
    RecordList records;
  };
  std::optional<LockedFollow> lockedFollow_;
  /// When each record's operation was last submitted again (ms), in this run.
  std::map<std::string, std::int64_t> resubmittedAt_;
  bool closing_ = false;
  std::vector<Toast> toasts_;
  // The Shard C key was revealed or copied since it came into memory.
  bool backupSeen_ = false;
  bool started_ = false;
  // False until the store's values were read: a write before would stand in for what it holds.
  bool storeLoaded_ = false;
  AddressBook addressBook_;
  std::string pasted_;                   // the text last pasted into the recipient field
  std::optional<CopiedAddress> copied_;  // the address this wallet last copied
  // What the clock, the live refresh and the notifications were last told of the window.
  bool windowShown_ = true, windowFocused_ = true;
  bool liveRunning_ = false;
  bool rebuildRunning_ = false;
  std::optional<std::uint64_t> lastHead_;  // the newest block the live refresh has seen
  Notifier* notifier_ = nullptr;
  FileSaver* fileSaver_ = nullptr;
  // Wrong passwords in a row, and the time before which no unlock is tried.
  int unlockFailures_ = 0;
  wallet::SecretText newPassword_, newPasswordRepeat_;
  // The last intent, which idle time is measured from.
  std::int64_t lastInputAt_ = 0;
  bool idleArmed_ = false;
  std::int64_t unlockNotBefore_ = 0;
  // Counts lock requests, so an unlock that was under way when one came drops its key.
  std::uint64_t locks_ = 0;
  Keyring* keyring_ = nullptr;
  // The emergency transfer: Shard C once checked on chain, the operation signed for the preview.
  std::optional<wallet::ShardKey> emergencyShardC_;
  std::optional<wallet::UserOperation> emergencyOp_;
  EmergencyAmounts emergencyAmounts_;
  std::uint64_t emergencyRun_ = 0;
  // The new Shard C while Replace Shard C waits for its backup and the chain.
  std::optional<wallet::ShardKey>
      newShardC_;  // counts flows: a wait of an ended one drops its result
  // The balances as read, unrounded: the USD total and the reset's check count every unit.
  std::string exactEthHeld_ = "0", exactUsdg_ = "0";

  // The transfer detail view (transfer_detail_flow.cpp): the id of the record it shows, "" when
  // closed.
  void on(const actions::OpenTransfer& action);
  void on(const actions::CloseTransfer&);
  void on(const actions::ConfirmReset&);
  /// `transferDetail` from the record `detailId_`; closed when the history no longer holds it.
  void publishTransferDetail();
  /// `amount` as a toast or a notification says it: hidden while amounts are hidden.
  std::string notedAmount(const std::string& amount) const;
  std::string detailId_;
};

}  // namespace varkesto::state
