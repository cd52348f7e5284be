// Shard Health's block of the lock: the time without input after which the wallet locks, and
// the change of its password.
import { Lock } from "lucide";
import type { ViewModel } from "./protocol";
import { Icon } from "./icon";
import { send, set } from "./store";
import { NewPassword } from "./unlock";

const choices: { minutes: 0 | 5 | 15 | 60; text: string }[] = [
  { minutes: 0, text: "Off" },
  { minutes: 5, text: "5 min" },
  { minutes: 15, text: "15 min" },
  { minutes: 60, text: "60 min" },
];

// Offered only where a Secret Service answered.
function KeyringChoice({ m }: { m: ViewModel }) {
  return (
    <div class="form-field keyring-choice">
      <label class="keyring-toggle">
        <input
          type="checkbox"
          id="keyring-unlock"
          checked={m.keyringUnlock}
          disabled={m.keyringBusy}
          onChange={(e) =>
            send({
              type: "action",
              name: "setKeyringUnlock",
              args: { on: (e.currentTarget as HTMLInputElement).checked },
            })
          }
        />
        Unlock with my login keyring
      </label>
      <p class="password-note">
        The wallet opens without its password while your login keyring is open. Any program
        running as you can then ask the keyring for the unlock key, so this does not protect
        against such programs. Turning it off deletes the key from the keyring. Changing the
        password leaves it on: the unlock key stays the same.
      </p>
    </div>
  );
}

export function LockSettings({ m }: { m: ViewModel }) {
  let current: HTMLInputElement | null = null;
  const change = () => {
    if (!current) return;
    send({ type: "action", name: "changePassword", args: { current: current.value } });
    current.value = "";
  };
  return (
    <div class="card lock-settings">
      <div class="lock-settings-title">
        <Icon icon={Lock} size={16} class="accent" />
        Lock and Password
      </div>
      <div class="form-field">
        <span class="label">Lock after no input for</span>
        <div class="lock-choices" role="group" aria-label="Lock after no input for">
          {choices.map((c) => (
            <button
              type="button"
              class={m.lockAfterMinutes === c.minutes ? "asset-btn chosen" : "asset-btn"}
              aria-pressed={m.lockAfterMinutes === c.minutes}
              onClick={() => set("lockAfterMinutes", c.minutes)}
            >
              {c.text}
            </button>
          ))}
        </div>
      </div>
      {m.keyringAvailable && <KeyringChoice m={m} />}
      <div class="form">
        <div class="form-field">
          <label class="label" for="current-password">
            Current password
          </label>
          <input
            id="current-password"
            class="field"
            type="password"
            autoComplete="current-password"
            ref={(el) => {
              current = el;
            }}
          />
        </div>
      </div>
      <NewPassword m={m} onEnter={change} label="New password" />
      <button type="button" class="btn btn-secondary change-password-btn" onClick={change}>
        Change Password
      </button>
      <p class="password-note">
        The password protects a copied data directory, a backup or a stolen disk. It does not
        protect against programs running as you while the wallet is unlocked, or a keylogger.
      </p>
    </div>
  );
}
