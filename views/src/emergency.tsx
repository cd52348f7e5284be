// The emergency transfer: funds moved with Shard A and Shard C while the wallet service does not
// answer. Its steps: Shard C, the form, the funding of the device key, the preview.
import { useRef } from "preact/hooks";
import { CircleExclamationPoint, LifeBuoy } from "lucide";
import type { EmergencyAsset, ViewModel } from "./protocol";
import { trimmed } from "./fields";
import { groupedAddress } from "./format";
import { Icon } from "./icon";
import { fieldText, send, set } from "./store";
import { Busy, CopyButton, Dialog, DialogHeader, TextField } from "./ui";

function close() {
  send({ type: "action", name: "closeEmergency" });
}

/// The control that opens the emergency transfer; `label` as the place offering it needs.
export function EmergencyButton({ label, class: cls }: { label: string; class?: string }) {
  return (
    <button
      type="button"
      class={cls ?? "btn btn-secondary emergency-open"}
      onClick={() => send({ type: "action", name: "openEmergency" })}
    >
      <Icon icon={LifeBuoy} size={14} />
      {label}
    </button>
  );
}

function ErrorLine({ m }: { m: ViewModel }) {
  if (!m.emergencyError) return null;
  return (
    <p class="emergency-error" role="alert">
      <Icon icon={CircleExclamationPoint} size={14} />
      {m.emergencyError}
    </p>
  );
}

// The typed key stays in this field alone: it leaves the page once, in the check's intent.
function KeyStep({ m }: { m: ViewModel }) {
  const input = useRef<HTMLInputElement>(null);
  const check = () => {
    const key = input.current?.value.trim() ?? "";
    if (key === "" || m.emergencyBusy) return;
    if (input.current) input.current.value = "";
    send({ type: "action", name: "checkEmergencyKey", args: { key } });
  };
  return (
    <>
      <p class="dialog-text muted">
        Without the wallet service, Shard A on this computer and your Shard C recovery key can
        move the funds together. The key is checked against the wallet on chain before anything
        is signed, and is forgotten when this dialog closes.
      </p>
      <label class="label" for="emergency-key">
        Shard C Private Key
      </label>
      <input
        ref={input}
        id="emergency-key"
        class="field tall mono"
        type="password"
        autoComplete="off"
        spellcheck={false}
        placeholder="0x..."
        onKeyDown={(e) => e.key === "Enter" && check()}
      />
      <ErrorLine m={m} />
      <div class="button-row">
        <button type="button" class="btn btn-secondary" onClick={close}>
          Cancel
        </button>
        <button type="button" class="btn btn-primary" disabled={m.emergencyBusy} onClick={check}>
          {m.emergencyBusy ? <Busy text="Checking..." /> : "Check Shard C"}
        </button>
      </div>
    </>
  );
}

const assets: { value: EmergencyAsset; label: string }[] = [
  { value: "everything", label: "Everything" },
  { value: "USDG", label: "USDG" },
  { value: "ETH", label: "ETH" },
];

function FormStep({ m }: { m: ViewModel }) {
  const everything = m.emergencyAsset === "everything";
  const ready =
    fieldText(m, "emergencyRecipient") !== "" &&
    (everything || fieldText(m, "emergencyAmount") !== "");
  const review = () => ready && !m.emergencyBusy && send({ type: "action", name: "reviewEmergency" });
  return (
    <>
      <p class="dialog-text muted">Shard C is this wallet's. Choose where the funds go.</p>
      <div class="form">
        <div class="form-field">
          <span class="label" id="emergency-asset-label">
            What to move
          </span>
          <div class="asset-toggle three" role="group" aria-labelledby="emergency-asset-label">
            {assets.map((a) => (
              <button
                type="button"
                class={m.emergencyAsset === a.value ? "asset-btn chosen" : "asset-btn"}
                aria-pressed={m.emergencyAsset === a.value}
                onClick={() => set("emergencyAsset", a.value)}
              >
                {a.label}
              </button>
            ))}
          </div>
          {everything && (
            <p class="gas-reserve">
              All the USDG and all the ETH, less what the EntryPoint may hold back for the
              operation's gas.
            </p>
          )}
        </div>
        <div class="form-field">
          <label class="label" for="emergency-recipient">
            Recipient Address
          </label>
          <TextField
            m={m}
            id="emergency-recipient"
            field="emergencyRecipient"
            rule={trimmed}
            placeholder="0x..."
            class="tall"
            onEnter={review}
          />
        </div>
        {!everything && (
          <div class="form-field">
            <label class="label" for="emergency-amount">
              Amount ({m.emergencyAsset})
            </label>
            <TextField
              m={m}
              id="emergency-amount"
              field="emergencyAmount"
              rule={trimmed}
              placeholder="0.0"
              class="tall amount"
              onEnter={review}
            />
          </div>
        )}
      </div>
      <ErrorLine m={m} />
      <div class="button-row">
        <button type="button" class="btn btn-secondary" onClick={close}>
          Cancel
        </button>
        <button
          type="button"
          class="btn btn-primary"
          disabled={!ready || m.emergencyBusy}
          onClick={review}
        >
          {m.emergencyBusy ? <Busy text="Preparing..." /> : "Review"}
        </button>
      </div>
    </>
  );
}

function FundingStep({ m }: { m: ViewModel }) {
  const p = m.emergencyPreview!;
  return (
    <>
      <p class="dialog-text">
        The device key sends this transfer itself and pays its network fee, but it holds{" "}
        <strong class="mono">{p.deviceBalanceEth} ETH</strong>. Send at least{" "}
        <strong class="mono">{p.deviceGasEth} ETH</strong> on Robinhood Chain to the device key's
        address below; most of it comes back to it from the wallet as the operation's gas
        payment.
      </p>
      {m.emergencyQr && (
        <div class="qr-box">
          <img class="qr-receive" src={m.emergencyQr} alt="Device Key Address QR Code" />
        </div>
      )}
      <div class="address-box mono">
        <span class="address-full">{p.deviceAddress}</span>
        <CopyButton what="address" value={p.deviceAddress} label="Device key address" size={14} />
      </div>
      <p class="dialog-text muted">
        <Busy text="Waiting for the ETH to arrive..." />
      </p>
      <ErrorLine m={m} />
      <div class="button-row">
        <button type="button" class="btn btn-secondary" onClick={close}>
          Cancel
        </button>
      </div>
    </>
  );
}

function PreviewStep({ m }: { m: ViewModel }) {
  const p = m.emergencyPreview!;
  return (
    <>
      <dl class="details">
        <div class="detail-row detail-row-recipient">
          <dt>Recipient</dt>
          <dd class="mono recipient-full">{groupedAddress(p.recipient)}</dd>
        </div>
        {p.eth !== "0" && (
          <div class="detail-row">
            <dt>ETH</dt>
            <dd class="mono">{p.eth} ETH</dd>
          </div>
        )}
        {p.usdg !== "0" && (
          <div class="detail-row">
            <dt>USDG</dt>
            <dd class="mono">{p.usdg} USDG</dd>
          </div>
        )}
        <div class="detail-row">
          <dt>Sent by</dt>
          <dd class="mono">{p.deviceAddress}</dd>
        </div>
        <div class="detail-row">
          <dt>Device key pays for gas</dt>
          <dd class="mono">at most {p.deviceGasEth} ETH (it holds {p.deviceBalanceEth})</dd>
        </div>
        <div class="detail-row security">
          <dt>Signed by</dt>
          <dd class="strongish">Shard A + Shard C, without the wallet service</dd>
        </div>
      </dl>
      <ErrorLine m={m} />
      <div class="button-row">
        <button type="button" class="btn btn-secondary" disabled={m.emergencyBusy} onClick={close}>
          Cancel
        </button>
        <button
          type="button"
          class="btn btn-primary"
          disabled={m.emergencyBusy}
          onClick={() => send({ type: "action", name: "confirmEmergency" })}
        >
          {m.emergencyBusy ? <Busy text="Sending..." /> : "Confirm & Send"}
        </button>
      </div>
    </>
  );
}

const titles = {
  key: "Emergency Transfer",
  form: "Emergency Transfer",
  funding: "Fund the Device Key",
  preview: "Preview Emergency Transfer",
} as const;

/// The emergency transfer dialog in its current step.
export function EmergencyDialog({ m }: { m: ViewModel }) {
  const step = m.emergencyStep;
  return (
    <Dialog titleId="emergency-title" stage={step} onEscape={m.emergencyBusy ? undefined : close}>
      <DialogHeader id="emergency-title" title={titles[step]} onClose={close} />
      {step === "key" && <KeyStep m={m} />}
      {step === "form" && <FormStep m={m} />}
      {step === "funding" && m.emergencyPreview && <FundingStep m={m} />}
      {step === "preview" && m.emergencyPreview && <PreviewStep m={m} />}
    </Dialog>
  );
}
