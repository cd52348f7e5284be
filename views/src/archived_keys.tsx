// Shard Health's list of device keys this computer replaced. A key goes only when the user asks
// twice here (no native dialog) and the chain shows it owns nothing.
import { Archive } from "lucide";
import { useState } from "preact/hooks";
import type { ArchivedKey, ViewModel } from "./protocol";
import { shortenAddress } from "./format";
import { Icon } from "./icon";
import { send } from "./store";

function when(at: number): string {
  return at === 0 ? "" : new Date(at).toISOString().slice(0, 16).replace("T", " ") + " UTC";
}

function Row({ k, busy }: { k: ArchivedKey; busy: boolean }) {
  const [asking, setAsking] = useState(false);
  const remove = () => {
    setAsking(false);
    send({ type: "action", name: "removeArchivedKey", args: { id: k.id } });
  };
  return (
    <li class="archived-key">
      <div class="archived-key-text">
        <span class="archived-key-address">
          {k.address === "" ? "Sealed under an earlier password" : shortenAddress(k.address)}
        </span>
        <span class="archived-key-detail">
          {k.wallet === "" ? "Wallet not known" : `Wallet ${shortenAddress(k.wallet)}`}
          {k.archivedAt !== 0 && ` · replaced ${when(k.archivedAt)}`}
        </span>
      </div>
      {asking ? (
        <div class="archived-key-confirm" role="group" aria-label="Remove this key">
          <span>Remove for good, if the chain shows it owns nothing?</span>
          <button type="button" class="btn btn-secondary archived-remove-yes" onClick={remove}>
            Remove Key
          </button>
          <button type="button" class="btn btn-secondary archived-keep" onClick={() => setAsking(false)}>
            Keep
          </button>
        </div>
      ) : (
        <button
          type="button"
          class="btn btn-secondary archived-remove"
          disabled={busy}
          onClick={() => setAsking(true)}
        >
          {busy ? "Checking…" : "Remove"}
        </button>
      )}
    </li>
  );
}

export function ArchivedKeys({ m }: { m: ViewModel }) {
  if (m.archivedKeys.length === 0) return null;
  return (
    <div class="card archived-keys">
      <div class="lock-settings-title">
        <Icon icon={Archive} size={16} class="accent" />
        Replaced Device Keys
      </div>
      <p class="password-note">
        Keys this computer used before. Each is kept until you remove it, and only once the chain
        shows it is no longer an owner of its wallet.
      </p>
      <ul class="archived-key-list">
        {m.archivedKeys.map((k) => (
          <Row key={k.id} k={k} busy={m.removingArchivedKey === k.id} />
        ))}
      </ul>
      {m.archivedKeyRefusal !== null && (
        <p class="unlock-error" role="alert">
          {m.archivedKeyRefusal}
        </p>
      )}
    </div>
  );
}
