// The reset's question, in the app's own dialog: what leaves this computer and what recovers it.
import { LogOut } from "lucide";
import type { ViewModel } from "./protocol";
import { Icon } from "./icon";
import { send, set } from "./store";
import { Dialog, DialogHeader } from "./ui";

/// Cancel (or Escape) changes nothing; Reset runs the reset.
export function ResetDialog({ m }: { m: ViewModel }) {
  const cancel = () => set("resetAsking", false);
  return (
    <Dialog titleId="reset-title" onEscape={cancel}>
      <DialogHeader id="reset-title" title="Reset Wallet" onClose={cancel} />
      <p class="dialog-text">
        Are you sure you want to reset this wallet from this device? Make sure you have backed up
        your keys before resetting.
      </p>
      <ul class="reset-facts">
        <li>
          This computer's key (Shard A) leaves the wallet here and is kept in the archive beside
          the vault; the history, the address book and the settings are cleared.
        </li>
        <li>
          {m.totpEnrolled
            ? "The funds stay in the account: recover it on any computer with its address, " +
              "Shard C and a 2FA code."
            : "Two-factor recovery is not set up, so Shard C cannot recover this wallet after " +
              "the reset; it holds no funds now."}
        </li>
      </ul>
      <div class="button-row">
        <button type="button" class="btn btn-secondary" onClick={cancel}>
          Cancel
        </button>
        <button
          type="button"
          class="btn btn-danger"
          onClick={() => send({ type: "action", name: "confirmReset" })}
        >
          <Icon icon={LogOut} size={14} />
          Reset Wallet
        </button>
      </div>
    </Dialog>
  );
}
