// The Send dialog (form and preview stages) and the Receive dialog.
import {
  ArrowLeft,
  ArrowRight,
  BookUser,
  CircleCheck,
  CircleExclamationPoint,
  ClipboardX,
  FileCode,
  Fuel,
  Info,
  LoaderCircle,
  ShieldAlert,
  TriangleExclamationPoint,
  UserPlus,
} from "lucide";
import type { IconNode } from "lucide";
import type { ComponentChildren } from "preact";
import type { Asset, RecipientCheck, ViewModel } from "./protocol";
import { contactName, editContact } from "./contacts";
import { trimmed } from "./fields";
import {
  groupedAddress,
  shortenAddress,
  shownAmount,
  transferValueUsd,
  usdgDecimals,
} from "./format";
import { Icon } from "./icon";
import { fieldText, send, set, typeInto } from "./store";
import { Busy, CloseButton, CopyButton, Dialog, DialogHeader, TextField } from "./ui";
import { TokenIcon } from "./wallet";
import { EmergencyButton } from "./emergency";

const images: Record<Asset, string> = { USDG: "/usdg_logo.png", ETH: "/eth.jpeg" };

function balanceOf(m: ViewModel): string {
  return m.selectedAsset === "ETH" ? m.ethBalance : m.usdgBalance;
}

// On ETH, what the operation may be charged for gas stays behind.
function maxOf(m: ViewModel): string {
  return m.selectedAsset === "ETH" && m.sendMaxEth !== null ? m.sendMaxEth : balanceOf(m);
}

function close() {
  set("sendOpen", false);
}

const addressShape = /^0x[0-9a-fA-F]{40}$/;

// Names and recent recipients that match what is typed; a click puts the address in.
function Suggestions({ m }: { m: ViewModel }) {
  const list = m.recipientSuggestions ?? [];
  if (list.length === 0) return null;
  return (
    <div class="suggestions" role="group" aria-label="Suggested recipients">
      {list.map((e) => (
        <button
          type="button"
          class="suggestion"
          key={e.address}
          onClick={() => typeInto("sendRecipient", e.address, trimmed)}
        >
          <span class="suggestion-name">{e.name || "Recent recipient"}</span>
          <span class="mono faint">{shortenAddress(e.address)}</span>
        </button>
      ))}
    </div>
  );
}

// The recipient's name when it has one, else the way to give it one.
function RecipientName({ m }: { m: ViewModel }) {
  const recipient = fieldText(m, "sendRecipient");
  if (!addressShape.test(recipient)) return null;
  const name = contactName(m, recipient);
  if (name)
    return (
      <span class="recipient-name">
        <Icon icon={BookUser} size={12} />
        {name}
      </span>
    );
  return (
    <button type="button" class="link-muted save-contact" onClick={() => editContact(recipient)}>
      <Icon icon={UserPlus} size={12} />
      Save to address book
    </button>
  );
}

function SendForm({ m }: { m: ViewModel }) {
  const ready = fieldText(m, "sendRecipient") !== "" && fieldText(m, "sendAmount") !== "";
  const submit = () => ready && send({ type: "action", name: "reviewTransfer" });
  return (
    <>
      <DialogHeader id="send-title" title="Send" onClose={close} />
      {m.shardAReplaced && (
        <div class="send-note" role="note">
          <Icon icon={TriangleExclamationPoint} size={16} />
          <span>
            This computer's key is no longer an owner of this wallet: it was recovered on another
            device. Recover it here with Shard C to send from this computer.
          </span>
        </div>
      )}
      {m.shardBStatus === "unreachable" && (
        <div class="send-note service-note" role="note">
          <Icon icon={TriangleExclamationPoint} size={16} />
          <span>
            The wallet service is not answering, so it cannot co-sign this transfer. Shard A and
            your Shard C can move the funds without it.
          </span>
          <EmergencyButton label="Emergency Transfer" />
        </div>
      )}
      <div class="form send-form">
        <div class="form-field">
          <span class="label asset-label-row" id="asset-label">
            Asset
          </span>
          <div class="asset-toggle" role="group" aria-labelledby="asset-label">
            {(["USDG", "ETH"] as const).map((a) => (
              <button
                type="button"
                class={m.selectedAsset === a ? "asset-btn chosen" : "asset-btn"}
                aria-pressed={m.selectedAsset === a}
                onClick={() => set("selectedAsset", a)}
              >
                <TokenIcon symbol={a} name={a} image={images[a]} size="sm" />
                {a}
              </button>
            ))}
          </div>
        </div>
        <div class="form-field">
          <div class="recipient-head">
            <label class="label" for="send-recipient">
              Recipient Address
            </label>
            <RecipientName m={m} />
          </div>
          <TextField
            m={m}
            id="send-recipient"
            field="sendRecipient"
            rule={trimmed}
            placeholder="0x..."
            class="tall"
            onEnter={submit}
            onPaste={(text) => send({ type: "action", name: "recipientPasted", args: { text } })}
          />
          <Suggestions m={m} />
        </div>
        <div class="form-field">
          <div class="amount-head">
            <label class="label" for="send-amount">
              Amount
            </label>
            <span class="available">
              Available: {shownAmount(`${balanceOf(m)} ${m.selectedAsset}`, m.hideAmounts)}
            </span>
          </div>
          <div class="amount-wrap">
            <TextField
              m={m}
              id="send-amount"
              field="sendAmount"
              rule={trimmed}
              placeholder="0.0"
              class="tall amount"
              onEnter={submit}
            />
            <button
              type="button"
              class="max-btn"
              onClick={() => typeInto("sendAmount", maxOf(m), trimmed)}
            >
              Max
            </button>
          </div>
          {m.selectedAsset === "ETH" && m.sendGasReserveEth !== null && (
            <p class="gas-reserve">
              Max leaves {m.sendGasReserveEth} ETH for gas: the operation's gas limits at its max
              fee, less its EntryPoint deposit.
            </p>
          )}
        </div>
      </div>
      <div class="button-row">
        <button type="button" class="btn btn-secondary" disabled={m.busy} onClick={close}>
          Cancel
        </button>
        <button type="button" class="btn btn-primary" disabled={!ready} onClick={submit}>
          Preview Transfer
          <Icon icon={ArrowRight} size={14} />
        </button>
      </div>
    </>
  );
}

function SimulationCard({ m }: { m: ViewModel }) {
  const sim = m.simulation;
  if (m.simulating || !sim)
    return (
      <div class="sim-card sim-running">
        <Icon icon={LoaderCircle} size={16} class="spin accent" />
        <div>
          <div class="sim-title">Simulating transaction on Robinhood Chain...</div>
          <div class="sim-text">Checking execution, contract state, and gas requirements</div>
        </div>
      </div>
    );
  const passed = sim.status === "success";
  return (
    <div class={passed ? "sim-card sim-passed" : "sim-card sim-warning"}>
      <Icon
        icon={passed ? CircleCheck : CircleExclamationPoint}
        size={16}
        class={passed ? "green lowered" : "amber-icon lowered"}
      />
      <div>
        <div class="sim-title">{sim.title}</div>
        <div class="sim-text">{sim.message}</div>
      </div>
    </div>
  );
}

interface NoteProps {
  tone: "danger" | "warning" | "info" | "ok";
  icon: IconNode;
  title: string;
  children: ComponentChildren;
}

function Note({ tone, icon, title, children }: NoteProps) {
  return (
    <div class={`recipient-note note-${tone}`}>
      <Icon icon={icon} size={16} class="note-icon" />
      <div>
        <div class="note-title">{title}</div>
        <div class="note-text">{children}</div>
      </div>
    </div>
  );
}

// The fee as far as it is known: nothing is shown while the estimate runs or after it failed.
function FeeText({ m }: { m: ViewModel }) {
  const sim = m.simulation;
  if (m.simulating || !sim) return <span class="muted">Estimating...</span>;
  if (sim.estimatedFeeEth === null) return <span class="muted">Not known</span>;
  return (
    <>
      <span class="mono">approx. {sim.estimatedFeeEth} ETH</span>
      <span class="fee-usd">(${sim.estimatedFeeUsd} USD)</span>
      {sim.maxFeeEth && <span class="fee-max mono">up to {sim.maxFeeEth} ETH</span>}
    </>
  );
}

// An ETH send's amount and fee as one figure, once the fee is known.
function TotalText({ m }: { m: ViewModel }) {
  const total = m.sendTotal;
  if (m.simulating || !m.simulation) return <span class="muted">Estimating...</span>;
  if (!total) return <span class="muted">Not known</span>;
  return (
    <>
      <span class="mono">approx. {shownAmount(`${total.approxEth} ETH`, m.hideAmounts)}</span>
      {total.upToEth !== null && (
        <span class="fee-max mono">
          up to {shownAmount(`${total.upToEth} ETH`, m.hideAmounts)}
        </span>
      )}
    </>
  );
}

// What is known about the recipient, strongest first. A look-alike needs the checkbox.
function RecipientNotes({ m, check }: { m: ViewModel; check: RecipientCheck }) {
  const alike = check.lookAlike;
  return (
    <div class="recipient-notes">
      {alike && (
        <Note tone="danger" icon={ShieldAlert} title="Possible address poisoning">
          <p>
            This address starts and ends like{" "}
            {alike.name ? <strong>{alike.name}</strong> : "an address in your history"} but is a
            different address. Scammers send small transfers from look-alike addresses so that
            one gets copied from the history.
          </p>
          <dl class="alike-pair mono">
            <dt>Sending to</dt>
            <dd>{check.recipient}</dd>
            <dt>Known</dt>
            <dd>{alike.address}</dd>
          </dl>
          <label class="alike-confirm">
            <input
              type="checkbox"
              checked={m.sendWarningAccepted}
              onChange={(e) => set("sendWarningAccepted", e.currentTarget.checked)}
            />
            I have checked the whole address and want to send to it.
          </label>
        </Note>
      )}
      {check.clipboardSwap && (
        <Note tone="danger" icon={ClipboardX} title="Pasted address differs">
          The pasted address is not the one this wallet copied. Software on this computer may
          have replaced it on the clipboard.
        </Note>
      )}
      {check.contract === "yes" && (
        <Note tone="warning" icon={FileCode} title="Contract address">
          This address is a contract. Funds sent to a contract that does not expect them can be
          lost.
        </Note>
      )}
      {check.firstTime && !alike && (
        <Note tone="info" icon={Info} title="First transfer to this address">
          Check the whole address with its owner before you send.
        </Note>
      )}
      {check.name && (
        <Note tone="ok" icon={BookUser} title={`Saved as ${check.name}`}>
          This address is in your address book.
        </Note>
      )}
    </div>
  );
}

function SendPreview({ m }: { m: ViewModel }) {
  const sim = m.simulation;
  const back = () => set("sendStep", "form");
  const preview = m.transferPreview;
  const recipient = preview?.recipient ?? fieldText(m, "sendRecipient");
  const amount = preview?.amount ?? fieldText(m, "sendAmount");
  const rounded = preview !== null && preview.amount !== preview.typedAmount;
  const unconfirmed = !!m.recipientCheck?.lookAlike && !m.sendWarningAccepted;
  return (
    <>
      <div class="preview-header">
        <button type="button" class="back-link" onClick={back}>
          <Icon icon={ArrowLeft} size={14} />
          Back
        </button>
        <h2 id="send-title" class="dialog-title">
          Preview Transfer
        </h2>
        <CloseButton onClose={close} />
      </div>
      <div class="amount-card">
        <div class="amount-asset">
          <TokenIcon
            symbol={m.selectedAsset}
            name={m.selectedAsset}
            image={images[m.selectedAsset]}
            size="sm"
          />
          {m.selectedAsset}
        </div>
        <div class="amount-big mono">
          {amount} {m.selectedAsset}
        </div>
        <div class="muted">{transferValueUsd(m.selectedAsset, amount, m.ethPriceUsd)}</div>
        {rounded && (
          <div class="amount-rounded">
            Rounded from {preview.typedAmount}: {m.selectedAsset} has{" "}
            {m.selectedAsset === "ETH" ? 18 : usdgDecimals} decimals.
          </div>
        )}
      </div>
      <SimulationCard m={m} />
      {m.recipientCheck && <RecipientNotes m={m} check={m.recipientCheck} />}
      <dl class="details">
        <div class="detail-row detail-row-recipient">
          <dt>Recipient</dt>
          <dd class="detail-recipient">
            <span class="mono recipient-full">{groupedAddress(recipient)}</span>
            <CopyButton
              what="recipient"
              label="Recipient address"
              size={12}
              tooltip="Copy recipient address"
            />
          </dd>
        </div>
        <div class="detail-row">
          <dt>Network</dt>
          <dd class="strongish">Robinhood Chain (4663)</dd>
        </div>
        <div class="detail-row">
          <dt class="with-icon">
            <Icon icon={Fuel} size={14} />
            Estimated Gas Price
          </dt>
          <dd class="mono soft">{sim ? sim.gasPriceGwei : m.gasPriceGwei} Gwei</dd>
        </div>
        <div class="detail-row">
          <dt>Estimated Network Fee</dt>
          <dd class="fee">
            <FeeText m={m} />
          </dd>
        </div>
        {m.selectedAsset === "ETH" && (
          <div class="detail-row">
            <dt>Total with fee</dt>
            <dd class="fee">
              <TotalText m={m} />
            </dd>
          </div>
        )}
        <div class="detail-row security">
          <dt>Security</dt>
          <dd class="strongish">2-of-3 Threshold Quorum</dd>
        </div>
      </dl>
      <div class="button-row">
        <button type="button" class="btn btn-secondary" disabled={m.busy} onClick={back}>
          Back
        </button>
        <button
          type="button"
          class="btn btn-primary"
          disabled={m.busy || m.simulating || unconfirmed}
          onClick={() => send({ type: "action", name: "confirmTransfer" })}
        >
          {m.busy ? <Busy text="Signing & Sending..." /> : "Confirm & Send"}
        </button>
      </div>
    </>
  );
}

/// The Send dialog in its current stage.
export function SendDialog({ m }: { m: ViewModel }) {
  return (
    <Dialog titleId="send-title" stage={m.sendStep} onEscape={m.busy ? undefined : close}>
      {m.sendStep === "preview" ? <SendPreview m={m} /> : <SendForm m={m} />}
    </Dialog>
  );
}

/// The wallet address in full and as a QR code.
export function ReceiveDialog({ m }: { m: ViewModel }) {
  const done = () => set("receiveOpen", false);
  return (
    <Dialog titleId="receive-title" onEscape={done}>
      <DialogHeader id="receive-title" title="Receive" onClose={done} />
      <p class="dialog-text muted">
        Send ETH or USDG on Robinhood Chain to your self-custody address.
      </p>
      {m.receiveQr && (
        <div class="qr-box">
          <img class="qr-receive" src={m.receiveQr} alt="Wallet Address QR Code" />
        </div>
      )}
      <div class="address-box mono">
        <span class="address-full">{m.walletAddress}</span>
        <CopyButton what="walletAddress" label="Wallet address" size={14} class="padded" />
      </div>
      <button type="button" class="btn btn-primary done-btn" onClick={done}>
        Done
      </button>
    </Dialog>
  );
}
