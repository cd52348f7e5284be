// The Shard Health view and the 2FA Recovery view.
import {
  CircleCheck,
  CircleExclamationPoint,
  FingerprintPattern,
  Key,
  KeyRound,
  Server,
  ShieldCheck,
  type IconNode,
} from "lucide";
import type { ViewModel } from "./protocol";
import { sixDigits } from "./fields";
import { shortenAddress } from "./format";
import { Icon } from "./icon";
import { fieldText, send } from "./store";
import { Badge, Busy, CopyButton, MaskedKey, TextField } from "./ui";
import { LockSettings } from "./lock_settings";
import { ArchivedKeys } from "./archived_keys";
import { EmergencyButton } from "./emergency";

interface ShardCardProps {
  icon: IconNode;
  tone: "green" | "grey" | "amber" | "red";
  title: string;
  detail: string;
  badge: string;
}

function ShardCard({ icon, tone, title, detail, badge }: ShardCardProps) {
  return (
    <div class="card shard-card">
      <div class="shard-left">
        <span class={`icon-tile ${tone === "green" ? "green" : tone === "grey" ? "soft" : tone}`}>
          <Icon icon={icon} size={16} />
        </span>
        <div>
          <div class="shard-title">{title}</div>
          <div class="shard-detail mono">{detail}</div>
        </div>
      </div>
      <Badge tone={tone} text={badge} />
    </div>
  );
}

const shardBTone = { checking: "grey", online: "green", unreachable: "amber" } as const;

// Why two shards cannot sign from here (Shard A not an owner, Shard B not answering); "" while
// the quorum stands.
function quorumIssue(m: ViewModel): string {
  const issues: string[] = [];
  if (m.shardAReplaced) issues.push("Shard A replaced");
  if (m.shardBStatus === "unreachable") issues.push("Shard B unreachable");
  return issues.join(", ");
}
const shardBBadge = { checking: "Checking", online: "Online", unreachable: "Unreachable" };

/// "Replace the service credential": the native side asks the question, since the old
/// credential stops working once the service answers.
function CredentialBlock({ m }: { m: ViewModel }) {
  return (
    <div class="grey-box credential-box">
      <div class="grey-title">
        <Icon icon={KeyRound} size={16} class="muted" />
        Service Credential
      </div>
      <p class="grey-text">
        The wallet service co-signs only for this wallet's credential. If it may have leaked,
        replace it: Shard A proves the wallet is yours, and the old credential stops working.
      </p>
      <button
        type="button"
        class="btn btn-secondary credential-btn"
        disabled={m.replacingCredential}
        onClick={() => send({ type: "action", name: "replaceServiceCredential" })}
      >
        {m.replacingCredential ? (
          <Busy text="Replacing Credential..." />
        ) : (
          "Replace the service credential"
        )}
      </button>
    </div>
  );
}

/// The ETH the EntryPoint holds for the wallet's gas, and the way back to its balance: offered
/// only while there is a deposit.
function GasDepositBlock({ m }: { m: ViewModel }) {
  if (!(Number(m.ethDeposit) > 0)) return null;
  return (
    <div class="grey-box gas-deposit-box">
      <div class="grey-title">Gas Deposit: {m.ethDeposit} ETH</div>
      <p class="grey-text">
        The EntryPoint keeps this ETH for the wallet's network fees: what a transfer held back
        for gas and did not use. Withdrawing moves it to the wallet's balance, less what the
        withdrawal itself holds back for its gas.
      </p>
      <button
        type="button"
        class="btn btn-secondary gas-deposit-btn"
        disabled={m.withdrawingDeposit || m.busy}
        onClick={() => send({ type: "action", name: "withdrawDeposit" })}
      >
        {m.withdrawingDeposit ? <Busy text="Withdrawing..." /> : "Withdraw gas deposit"}
      </button>
    </div>
  );
}

// A lost or unsaved backup is mended from here: a new Shard C, shown once.
function ReplaceShardCButton({ m }: { m: ViewModel }) {
  return (
    <button
      type="button"
      class="btn btn-secondary emergency-open replace-shard-c"
      disabled={m.replacingShardC}
      onClick={() => send({ type: "action", name: "replaceShardC" })}
    >
      {m.replacingShardC ? <Busy text="Replacing Shard C..." /> : "Replace Shard C"}
    </button>
  );
}

/// The three shards and, while Shard C is in memory, its backup box.
export function ShardHealthView({ m }: { m: ViewModel }) {
  return (
    <div class="view shards-view">
      <div class="view-head">
        <div>
          <h2 class="view-title">2-of-3 Threshold Architecture</h2>
          <p class="view-sub tight">
            Self-custody architecture distributing cryptographic authority across 3 distinct
            entities
          </p>
        </div>
        {quorumIssue(m) === "" ? (
          <Badge tone="green" text="Quorum Armed" />
        ) : (
          <Badge tone="amber" text={`Quorum Degraded: ${quorumIssue(m)}`} />
        )}
      </div>
      <ShardCard
        icon={Key}
        tone={m.shardAReplaced ? "red" : "green"}
        title="Shard A: Client Keystore"
        detail={`Local key: ${shortenAddress(m.shardAAddress)}`}
        badge={m.shardAReplaced ? "Replaced" : "Ready"}
      />
      {m.deviceEthBalance !== "" && (
        <p class="shard-note device-balance">
          The device key itself holds {m.deviceEthBalance} ETH. It pays only the network fee of
          the transactions it sends (emergency transfers, and transfers while the bundler is
          unavailable); it is not part of the wallet's balance.
        </p>
      )}
      {m.shardAReplaced && (
        <p class="shard-note">
          This computer's key is no longer an owner of this wallet: it was recovered on another
          device. Recover it here with Shard C and a 2FA code to use it on this computer.
        </p>
      )}
      <ShardCard
        icon={Server}
        tone={shardBTone[m.shardBStatus]}
        title="Shard B: Server Co-Signer"
        detail={`Co-signer: ${shortenAddress(m.shardBAddress)} (${m.settings.walletServiceHost})`}
        badge={shardBBadge[m.shardBStatus]}
      />
      <CredentialBlock m={m} />
      <GasDepositBlock m={m} />
      <div class="card emergency-card">
        <div>
          <div class="shard-title">Move funds without the wallet service</div>
          <p class="shard-detail">
            Shard A on this computer and your Shard C recovery key are two of the three keys: together
            they can send everything to an address of your choice, with the device key paying the
            network fee. The exit kit (no key in it) tells how, with this program or any EVM tool
            {m.shardBStatus === "unreachable" ? ". The wallet service is not answering now." : "."}
          </p>
          {m.exitKitOutdated && (
            <p class="shard-note">
              Shard C was replaced: an exit kit saved before names the old key. Save a new one.
            </p>
          )}
        </div>
        <div class="emergency-actions">
          <EmergencyButton label="Emergency Transfer" />
          <button
            type="button"
            class="btn btn-secondary emergency-open"
            disabled={m.exitKitSaving}
            onClick={() => send({ type: "action", name: "saveExitKit" })}
          >
            {m.exitKitSaving ? <Busy text="Saving..." /> : "Save exit kit"}
          </button>
        </div>
      </div>
      <ShardCard
        icon={FingerprintPattern}
        tone={m.backupSaved ? "grey" : "red"}
        title="Shard C: Emergency Recovery Key"
        detail={`Recovery: ${shortenAddress(m.shardCAddress)}`}
        badge={m.backupSaved ? "Enrolled" : "Not saved"}
      />
      {m.shardCKeyHeld ? (
        <div class="amber-box">
          <div class="amber-title">
            <Icon icon={CircleExclamationPoint} size={16} />
            Backup Shard C Private Key (In Memory Only)
          </div>
          <p class="amber-text">
            This key is never stored on this device. It is held only in memory for this session.
            Save it offline now.
          </p>
          <MaskedKey
            m={m}
            flag="shardKeyVisible"
            copyTooltip="Copy Shard C key"
            copyLabel="Shard C key"
            class="shard-key"
          />
        </div>
      ) : !m.backupSaved ? (
        <div class="amber-box never-saved" role="alert">
          <div class="amber-title">
            <Icon icon={CircleExclamationPoint} size={16} />
            Recovery Key Never Saved
          </div>
          <p class="amber-text">
            This wallet's Shard C was never confirmed saved: the window closed before its backup
            was confirmed, and the key cannot be shown again. Until it is replaced, only this
            computer's key and the wallet service can sign. Replace it with a new key now.
          </p>
          <ReplaceShardCButton m={m} />
        </div>
      ) : (
        <div class="grey-box">
          <div class="grey-title">
            <Icon icon={ShieldCheck} size={16} class="muted" />
            Offline Recovery Protection
          </div>
          <p class="grey-text">
            Shard C private key is never stored on this device. It exists strictly offline in your
            backup to maintain true 2-of-3 threshold security.
          </p>
          <ReplaceShardCButton m={m} />
        </div>
      )}
      <LockSettings m={m} />
      <ArchivedKeys m={m} />
    </div>
  );
}

function PairingPanel({ m }: { m: ViewModel }) {
  const code = fieldText(m, "pairingCode");
  const ready = code.length === 6 && !m.confirmingTotp;
  const confirm = () => ready && send({ type: "action", name: "confirmTotpPairing" });
  return (
    <div class="pairing">
      {m.totpQr && (
        <div class="qr-box qr-pairing">
          <img src={m.totpQr} alt="Authenticator QR Code" />
          <span>Scan with Google Authenticator or Authy</span>
        </div>
      )}
      <div class="secret-box mono">
        <div class="secret-label">Secret Key (if you cannot scan):</div>
        <div class="secret-row">
          <span class="secret">{m.totpSecret}</span>
          <CopyButton what="totpSecret" label="Secret Key" size={14} class="padded" />
        </div>
      </div>
      <div class="code-row">
        <TextField
          m={m}
          field="pairingCode"
          rule={sixDigits}
          label="Enter 6-digit code"
          placeholder="Enter 6-digit code"
          numeric
          class="code-field"
          onEnter={confirm}
        />
        <button
          type="button"
          class="btn btn-primary confirm-btn"
          disabled={!ready}
          onClick={confirm}
        >
          {m.confirmingTotp ? <Busy text="Confirming..." gap={6} /> : "Confirm & Enable"}
        </button>
      </div>
    </div>
  );
}

/// Pairing, confirming and re-pairing an authenticator app.
export function RecoveryView({ m }: { m: ViewModel }) {
  const pairing = m.totpSecret !== null && (!m.totpEnrolled || m.totpRepairing);
  return (
    <div class="view recovery-view">
      <div class="card totp-card">
        <div>
          <h2 class="view-title">Emergency Two-Factor (2FA)</h2>
          <p class="view-sub relaxed">
            Protect your wallet with an authenticator app. If you ever lose access on this computer,
            your 6-digit code and backup key let you recover your account safely.
          </p>
        </div>
        {pairing ? (
          <PairingPanel m={m} />
        ) : m.totpEnrolled ? (
          <div class="active-panel">
            <div class="green-box">
              <Icon icon={CircleCheck} size={20} class="green" />
              <div>
                <div class="green-title">Two-factor protection is active</div>
                <div class="green-text">
                  Your wallet is paired with your authenticator app for emergency recovery.
                </div>
              </div>
            </div>
            <button
              type="button"
              class="btn btn-secondary repair-btn"
              onClick={() => send({ type: "action", name: "repairTotp" })}
            >
              Re-pair Authenticator
            </button>
          </div>
        ) : (
          <div>
            <button
              type="button"
              class="btn btn-primary setup-btn"
              onClick={() => send({ type: "action", name: "startTotpPairing" })}
            >
              Set Up Authenticator
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
