// The unlock screen of a wallet with a password, and the new-password block of creation and
// recovery. Passwords stay in the page's own inputs and go to the controller only in actions:
// the model never carries them.
import { Lock } from "lucide";
import type { ViewModel } from "./protocol";
import { Icon } from "./icon";
import { send, set } from "./store";
import { Dialog } from "./ui";

// The new password as typed, sent whole on every keystroke (nothing trimmed).
const typed = { password: "", repeat: "" };
function sendTyped() {
  send({ type: "action", name: "typePassword", args: { ...typed } });
}

/// The new password, typed twice, with its strength hint.
export function NewPassword({
  m,
  onEnter,
  label = "Password for this computer",
}: {
  m: ViewModel;
  onEnter?: () => void;
  label?: string;
}) {
  const input = (which: "password" | "repeat") => (e: Event) => {
    typed[which] = (e.currentTarget as HTMLInputElement).value;
    sendTyped();
  };
  const enter = (e: KeyboardEvent) => {
    if (e.key === "Enter" && onEnter) {
      e.preventDefault();
      onEnter();
    }
  };
  return (
    <div class="form new-password">
      <div class="form-field">
        <label class="label" for="new-password">
          {label}
        </label>
        <input
          id="new-password"
          class="field"
          type="password"
          autoComplete="new-password"
          placeholder="At least 10 characters"
          onInput={input("password")}
          onKeyDown={enter}
        />
        {m.passwordHint !== "" && <p class="password-hint">{m.passwordHint}</p>}
      </div>
      <div class="form-field">
        <label class="label" for="new-password-repeat">
          Type it again
        </label>
        <input
          id="new-password-repeat"
          class="field"
          type="password"
          autoComplete="new-password"
          onInput={input("repeat")}
          onKeyDown={enter}
        />
      </div>
      <p class="password-note">
        It encrypts your device key on this computer. Without it, recover with Shard C and 2FA.
      </p>
    </div>
  );
}

/// In place of the wallet while it is locked.
export function UnlockScreen({ m }: { m: ViewModel }) {
  let field: HTMLInputElement | null = null;
  const submit = () => {
    if (!field || m.unlocking) return;
    send({ type: "action", name: "unlock", args: { password: field.value } });
    field.value = "";
  };
  return (
    <div class="onboarding unlock-screen">
      <div class="onboarding-column">
        <section class="intro">
          <div class="logo-tile">
            <img src="/logo.png" alt="Varkesto" />
          </div>
          <div>
            <h1 class="intro-title">Wallet Locked</h1>
            <p class="intro-text">Enter your password to open the wallet on this computer.</p>
          </div>
        </section>
        <section class="actions">
          <input
            id="unlock-password"
            class="field"
            type="password"
            autoComplete="current-password"
            placeholder="Password"
            aria-label="Password"
            disabled={m.unlocking}
            ref={(el) => {
              field = el;
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                submit();
              }
            }}
          />
          {m.unlocking && (
            <p class="unlock-progress" role="status">
              Unlocking…
            </p>
          )}
          {!m.unlocking && m.unlockError !== null && (
            <p class="unlock-error" role="alert">
              {m.unlockError}
            </p>
          )}
          <button
            type="button"
            class="btn btn-primary unlock-btn"
            onClick={submit}
            disabled={m.unlocking}
          >
            <Icon icon={Lock} size={16} />
            Unlock
          </button>
          <button type="button" class="recover-link" onClick={() => set("recoverOpen", true)}>
            Forgot your password?
          </button>
        </section>
      </div>
    </div>
  );
}

/// A wallet of an earlier version, whose keys are in the clear: the password that seals them.
export function ProtectDialog({ m }: { m: ViewModel }) {
  const submit = () => send({ type: "action", name: "protectWallet" });
  return (
    <Dialog titleId="protect-title">
      <div class="dialog-header">
        <h2 id="protect-title" class="dialog-title">
          Protect Your Wallet With a Password
        </h2>
      </div>
      <p class="dialog-text">
        Your device key and the service's credential are stored unencrypted on this computer.
        Choose a password: they are encrypted with it, and the wallet asks for it when it starts
        and after it locks.
      </p>
      <NewPassword m={m} onEnter={submit} />
      <div class="button-row">
        <button type="button" class="btn btn-primary protect-btn" onClick={submit}>
          Encrypt Wallet
        </button>
      </div>
    </Dialog>
  );
}
