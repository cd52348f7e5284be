// A transfer's detail view: what the history row has no room for, from `transferDetail`.
import { ExternalLink } from "lucide";
import type { ComponentChildren } from "preact";
import type { TransferDetail, ViewModel } from "./protocol";
import { capitalize, groupedAddress, hasExplorerHash, shownAmount, unseenText } from "./format";
import { Icon } from "./icon";
import { send } from "./store";
import { CopyButton, Dialog, DialogHeader } from "./ui";

function close() {
  send({ type: "action", name: "closeTransfer" });
}

function explorer(kind: "address" | "tx", value: string) {
  send({ type: "action", name: "openExplorer", args: { kind, value } });
}

/// The text beside the status: the reason, or how long the network has not seen it.
function statusNote(d: TransferDetail): string | null {
  return d.reason ?? unseenText(d.status, d.notSeenMinutes);
}

function Row({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div class="detail-row">
      <dt>{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}

// A hash in full with its copy button and, for a transaction, its explorer link.
function Hash({ hash, label, linked }: { hash: string; label: string; linked: boolean }) {
  return (
    <span class="detail-hash">
      <span class="mono hash-full">{hash}</span>
      <CopyButton what="hash" value={hash} label={label} size={12} tooltip={`Copy ${label}`} />
      {linked && hasExplorerHash(hash) && (
        <button
          type="button"
          class="icon-btn"
          title="View in explorer"
          aria-label={`View ${label} in explorer`}
          onClick={() => explorer("tx", hash)}
        >
          <Icon icon={ExternalLink} size={12} />
        </button>
      )}
    </span>
  );
}

/// The open transfer's status, amount, counterparty, fee, block and hashes; Escape closes it.
export function TransferDetailDialog({ m, d }: { m: ViewModel; d: TransferDetail }) {
  const out = d.type === "send" && !d.withdrawsDeposit;
  const sent = d.type === "send";
  const note = statusNote(d);
  const address = /^0x[0-9a-fA-F]{40}$/.test(d.counterparty);
  return (
    <Dialog titleId="detail-title" wide onEscape={close}>
      <DialogHeader
        id="detail-title"
        title={
          d.withdrawsDeposit ? "Gas deposit withdrawal" : out ? "Sent transfer" : "Received transfer"
        }
        onClose={close}
      />
      <div class="amount-card">
        <div class={out ? "amount-big mono out" : "amount-big mono in"}>
          {shownAmount(`${out ? "-" : "+"}${d.amount} ${d.asset}`, m.hideAmounts)}
        </div>
        <div class={`detail-status ${d.status}`}>{capitalize(d.status)}</div>
        {note && <div class="detail-reason">{note}</div>}
      </div>
      <dl class="details">
        <Row label={d.withdrawsDeposit ? "To this wallet" : out ? "To" : "From"}>
          <span class="detail-hash">
            <span class="detail-party">
              {d.contactName && <span class="strongish">{d.contactName}</span>}
              <span class="mono hash-full">
                {address ? groupedAddress(d.counterparty) : d.counterparty}
              </span>
            </span>
            {address && (
              <>
                <CopyButton
                  what="address"
                  value={d.counterparty}
                  label="Address"
                  size={12}
                  tooltip="Copy address"
                />
                <button
                  type="button"
                  class="icon-btn"
                  title="View in explorer"
                  aria-label="View address in explorer"
                  onClick={() => explorer("address", d.counterparty)}
                >
                  <Icon icon={ExternalLink} size={12} />
                </button>
              </>
            )}
          </span>
        </Row>
        <Row label="Recorded">
          <span class="soft">{new Date(d.timestamp).toUTCString()}</span>
        </Row>
        {sent && (
          <Row label="Fee paid">
            {d.feeEth !== null ? (
              <span class="mono">{shownAmount(`${d.feeEth} ETH`, m.hideAmounts)}</span>
            ) : (
              <span class="muted">Not known yet</span>
            )}
            {d.feeSharedWith && (
              <div class="soft">
                For the whole operation, shared with its {d.feeSharedWith} record: counted once.
              </div>
            )}
          </Row>
        )}
        <Row label="Block">
          {d.block !== null ? (
            <span class="mono">{d.block}</span>
          ) : (
            <span class="muted">Not included yet</span>
          )}
        </Row>
        {d.operationHash && (
          <Row label="Operation">
            <Hash hash={d.operationHash} label="operation hash" linked={false} />
          </Row>
        )}
        <Row label="Transaction">
          {d.transactionHash ? (
            <Hash hash={d.transactionHash} label="transaction hash" linked />
          ) : (
            <span class="muted">Not known yet</span>
          )}
        </Row>
      </dl>
    </Dialog>
  );
}
