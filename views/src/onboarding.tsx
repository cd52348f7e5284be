// The onboarding screen, the backup dialog shown after creation and the recover dialog.
import {
  ArrowRight,
  ChevronDown,
  CirclePlus,
  ExternalLink,
  FingerprintPattern,
  Key,
  RotateCw,
  TriangleExclamationPoint,
} from "lucide";
import type { ViewModel } from "./protocol";
import { sixDigits, trimmed } from "./fields";
import { Icon } from "./icon";
import { fieldText, send, set } from "./store";
import { Busy, CloseButton, Dialog, DialogHeader, MaskedKey, TextField } from "./ui";
import { NewPassword } from "./unlock";

const questions = [
  {
    q: "What is a self-custody wallet?",
    a:
      "A self-custody wallet gives you exclusive ownership of your digital assets. You directly " +
      "hold two of the three keys: this computer's key (Shard A) and your recovery key (Shard C). " +
      "Together they move your funds without the wallet service (Emergency Transfer, or the " +
      "steps of the exit kit with any EVM tool), so no bank, exchange or co-signer can freeze " +
      "them while you keep both. Recovery on a new computer needs Shard C and two-factor (2FA) " +
      "recovery set up with the service.",
  },
  {
    q: "How is Varkesto different from regular wallets?",
    a:
      "Regular wallets rely on a single, vulnerable 12-word seed phrase that presents a single " +
      "point of failure. Varkesto splits protection into a 2-of-3 threshold quorum: your local " +
      "device key (Shard A), an automated co-signer (Shard B), and an emergency backup (Shard C) " +
      "protected by 2FA. No single key can ever steal your assets.",
  },
]

function withoutScheme(url: string): string {
  return url.replace(/^https?:\/\//, "");
}

/// In place of creation when a saved wallet is there but cannot be loaded: why, what to do, and
/// the two ways on (try again, or recover). Creation is not offered: it would replace the key.
function SavedWalletNotice({ text }: { text: string }) {
  return (
    <section class="actions saved-wallet-notice" role="alert">
      <div class="warning notice-card">
        <h2 class="notice-title">
          <Icon icon={TriangleExclamationPoint} size={16} class="amber-icon" />
          Saved Wallet Unavailable
        </h2>
        <p class="notice-text">{text}</p>
      </div>
      <button
        type="button"
        class="btn btn-primary retry-load-btn"
        onClick={() => send({ type: "action", name: "loadSavedWallet" })}
      >
        <Icon icon={RotateCw} size={16} />
        Try Again
      </button>
      <button type="button" class="recover-link" onClick={() => set("recoverOpen", true)}>
        Recover with Shard C &amp; 2FA
      </button>
    </section>
  );
}

/// The screen shown while no wallet is held.
export function Onboarding({ m }: { m: ViewModel }) {
  return (
    <div class="onboarding">
      <div class="onboarding-column">
        <section class="intro">
          <div class="logo-tile">
            <img src="/logo.png" alt="Varkesto" />
          </div>
          <div>
            <h1 class="intro-title">Varkesto Self-Custody</h1>
            <p class="intro-text">
              Institutional 2-of-3 threshold protection on Robinhood Chain. No single seed phrase to
              lose or expose.
            </p>
          </div>
        </section>
        {m.savedWalletError !== null ? (
          <SavedWalletNotice text={m.savedWalletError} />
        ) : (
          <section class="actions">
            {!m.recoverOpen && <NewPassword m={m} />}
            <button
              type="button"
              class="btn btn-primary create-btn"
              disabled={m.busy}
              onClick={() => send({ type: "action", name: "createAccount" })}
            >
              {m.busy ? (
                <Busy text="Generating 2-of-3 Keystore..." size={16} gap={10} />
              ) : (
                <>
                  <Icon icon={CirclePlus} size={16} />
                  Create New Wallet
                </>
              )}
            </button>
            <button type="button" class="recover-link" onClick={() => set("recoverOpen", true)}>
              Already have a wallet? Recover with Shard C &amp; 2FA
            </button>
          </section>
        )}
        <section class="faq">
          {questions.map((item, k) => {
            const open = m.faqOpen === k;
            return (
              <div class="card faq-card">
                <button
                  type="button"
                  class="faq-head"
                  aria-expanded={open}
                  onClick={() => set("faqOpen", open ? null : k)}
                >
                  <span class="faq-q">
                    <span class="accent-dot" />
                    {item.q}
                  </span>
                  <Icon icon={ChevronDown} size={14} class={open ? "chevron open" : "chevron"} />
                </button>
                {open && <p class="faq-a">{item.a}</p>}
              </div>
            );
          })}
        </section>
        <section class="links">
          <button
            type="button"
            class="link"
            onClick={() => send({ type: "action", name: "openLink", args: { which: "website" } })}
          >
            {withoutScheme(m.settings.websiteUrl)}
            <Icon icon={ExternalLink} size={12} />
          </button>
          <span class="link-sep">•</span>
          <button
            type="button"
            class="link"
            onClick={() => send({ type: "action", name: "openLink", args: { which: "social" } })}
          >
            {withoutScheme(m.settings.socialUrl)}
            <Icon icon={ExternalLink} size={12} />
          </button>
        </section>
      </div>
    </div>
  );
}

/// Shard C shown once for offline backup, with the way to two-factor set-up.
export function BackupDialog({ m }: { m: ViewModel }) {
  // Closing before the key was revealed or copied asks once whether it is saved.
  const close = () => send({ type: "action", name: "dismissBackup" });
  const setUpNow = () => {
    set("backupOpen", false);
    send({ type: "action", name: "setUpTotp" });
  };
  return (
    <Dialog titleId="backup-title" wide stage={m.backupAsking ? "asking" : "key"} onEscape={close}>
      <DialogHeader id="backup-title" title="Emergency Backup & 2FA" onClose={close} />
      {m.backupReplacing ? (
        <p class="dialog-text">
          This is your new offline emergency key (Shard C). Once you confirm it is saved, it
          replaces the old one on chain, and the old key can no longer sign.
        </p>
      ) : (
        <p class="dialog-text">
          Your 2-of-3 threshold account has been created. To protect against device loss or
          hardware failure, save your offline emergency key (Shard C) and enable two-factor
          recovery.
        </p>
      )}
      <div class="key-block">
        <div class="key-head">
          <span class="key-label">Shard C (Offline Backup Key)</span>
          <span class="tag-amber">Save Offline</span>
        </div>
        <div class="key-box">
          <MaskedKey
            m={m}
            flag="backupKeyVisible"
            copyTooltip="Copy Shard C Key"
            copyLabel="Shard C Key"
            class="backup-key"
          />
        </div>
        <div class="help-box">
          <button
            type="button"
            class="help-head"
            aria-expanded={m.backupHelpOpen}
            onClick={() => set("backupHelpOpen", !m.backupHelpOpen)}
          >
            What is this for?
            <Icon
              icon={ChevronDown}
              size={14}
              class={m.backupHelpOpen ? "chevron open" : "chevron"}
            />
          </button>
          {m.backupHelpOpen && (
            <p class="help-text">
              If your computer is lost, Shard C and your 2FA TOTP code allow you to recover your
              funds with the co-signer: recovery needs 2FA set up, so set it up now. Without 2FA
              authorization, Shard C alone cannot move any funds; with this computer's key it can
              (Emergency Transfer).
            </p>
          )}
        </div>
      </div>
      {!m.backupReplacing && (
        <div class="note-box">
          <Icon icon={FingerprintPattern} size={20} class="accent lowered" />
          <div>
            <div class="note-title">Enable Two-Factor Authentication</div>
            <div class="note-text">
              Pair Google Authenticator or Authy to prevent unauthorized recovery attempts.
            </div>
          </div>
        </div>
      )}
      {m.backupAsking ? (
        <div class="backup-ask" role="alertdialog" aria-labelledby="backup-ask-title">
          <div id="backup-ask-title" class="backup-ask-title">Have you saved Shard C?</div>
          <p class="backup-ask-text">
            It is shown only in this session: after a restart it cannot be shown again. Reveal or
            copy it above and keep it offline.
          </p>
          <div class="button-row">
            <button
              type="button"
              class="btn btn-secondary"
              onClick={() => set("backupAsking", false)}
            >
              Go Back
            </button>
            <button type="button" class="btn btn-primary" onClick={close}>
              I Saved It
            </button>
          </div>
        </div>
      ) : (
        <div class="button-row">
          <button type="button" class="btn btn-secondary" onClick={close}>
            Dismiss
          </button>
          {!m.backupReplacing && (
            <button type="button" class="btn btn-primary setup-now" onClick={setUpNow}>
              Set Up 2FA Now
              <Icon icon={ArrowRight} size={14} />
            </button>
          )}
        </div>
      )}
    </Dialog>
  );
}

/// The step after a creation's backup: the exit kit, which moves the funds without the service.
export function ExitKitOffer({ m }: { m: ViewModel }) {
  const later = () => set("exitKitOffered", false);
  const save = () => {
    set("exitKitOffered", false);
    send({ type: "action", name: "saveExitKit" });
  };
  return (
    <Dialog titleId="exit-kit-title" onEscape={later}>
      <DialogHeader id="exit-kit-title" title="Save Exit Kit" onClose={later} />
      <p class="dialog-text">
        The exit kit holds no secret: the wallet's address, its keys' addresses and the steps to
        move the funds with this computer's key and Shard C, also without the wallet service or
        this program. Keep it with your Shard C backup.
      </p>
      <div class="button-row">
        <button type="button" class="btn btn-secondary" onClick={later}>
          Not Now
        </button>
        <button type="button" class="btn btn-primary" disabled={m.exitKitSaving} onClick={save}>
          Save exit kit
        </button>
      </div>
    </Dialog>
  );
}

/// Restores a wallet on this device from Shard C and a current authenticator code.
export function RecoverDialog({ m }: { m: ViewModel }) {
  const ready =
    !m.recovering &&
    fieldText(m, "recoverAddress") !== "" &&
    fieldText(m, "recoverKey") !== "" &&
    fieldText(m, "recoverCode").length === 6;
  const submit = () => ready && send({ type: "action", name: "recoverAccount" });
  const close = () => set("recoverOpen", false);
  return (
    <Dialog titleId="recover-title" onEscape={m.recovering ? undefined : close}>
      <div class="dialog-header">
        <h2 id="recover-title" class="dialog-title with-icon">
          <Icon icon={Key} size={20} class="accent" />
          Recover Existing Wallet
        </h2>
        <CloseButton onClose={close} />
      </div>
      <p class="dialog-text muted">
        Restore access on this device using your offline Shard C key and your 6-digit 2FA
        authenticator code.
      </p>
      <div class="form">
        <div class="form-field">
          <label class="label" for="recover-address">
            Wallet Address
          </label>
          <TextField
            m={m}
            id="recover-address"
            field="recoverAddress"
            rule={trimmed}
            placeholder="0x..."
            onEnter={submit}
          />
        </div>
        <div class="form-field">
          <label class="label" for="recover-key">
            Shard C Private Key
          </label>
          <TextField
            m={m}
            id="recover-key"
            field="recoverKey"
            rule={trimmed}
            placeholder="0x..."
            password
            onEnter={submit}
          />
        </div>
        <div class="form-field">
          <label class="label" for="recover-code">
            6-Digit Authenticator (2FA) Code
          </label>
          <TextField
            m={m}
            id="recover-code"
            field="recoverCode"
            rule={sixDigits}
            placeholder="123456"
            numeric
            onEnter={submit}
          />
        </div>
      </div>
      <NewPassword m={m} onEnter={submit} />
      <div class="button-row">
        <button type="button" class="btn btn-secondary" disabled={m.recovering} onClick={close}>
          Cancel
        </button>
        <button type="button" class="btn btn-primary" disabled={!ready} onClick={submit}>
          {m.recovering ? <Busy text="Authorizing Device..." /> : "Recover Wallet"}
        </button>
      </div>
    </Dialog>
  );
}
