// The Wallet view (warning, total, Send and Receive, history) and the Tokens view, with TokenIcon.
import { useEffect, useRef, useState } from "preact/hooks";
import {
  ArrowDownLeft,
  ArrowRight,
  ArrowRightLeft,
  ArrowUpRight,
  BookUser,
  CircleCheck,
  CircleX,
  Clock,
  Coins,
  Download,
  ExternalLink,
  FingerprintPattern,
  UserPlus,
} from "lucide";
import type { Asset, ExplorerKind, TransactionRecord, ViewModel } from "./protocol";
import {
  capitalize,
  formatRelativeTime,
  formatTotalUsd,
  hasExplorerHash,
  shortenAddress,
  shownAmount,
  tokenValueUsd,
} from "./format";
import { contactName, editContact } from "./contacts";
import { Icon } from "./icon";
import { CopyButton } from "./ui";
import { send, set } from "./store";

interface TokenIconProps {
  symbol?: string;
  name?: string;
  image?: string;
  size?: "sm" | "md" | "lg";
}

/// A round asset image; the symbol's first letter stands in when there is none or it fails.
export function TokenIcon({ symbol, name, image, size = "md" }: TokenIconProps) {
  // The image that failed: a different image is tried again.
  const [failed, setFailed] = useState<string | null>(null);
  const label = name ?? symbol ?? "";
  if (image && failed !== image) {
    const cls = `token-icon token-${size}`;
    return <img class={cls} src={image} alt={label} onError={() => setFailed(image)} />;
  }
  return (
    <span class={`token-icon token-${size} token-letter`} title={label}>
      {symbol ? symbol.charAt(0).toUpperCase() : "?"}
    </span>
  );
}

function openSend() {
  send({ type: "action", name: "openSend" });
}

function TwoFactorWarning({ m }: { m: ViewModel }) {
  return (
    <div class="warning">
      <div class="warning-left">
        <Icon icon={FingerprintPattern} size={20} class="amber-icon" />
        <div>
          <div class="warning-title">Two-Factor Recovery Not Configured</div>
          <div class="warning-text">
            Pair Google Authenticator or Authy to protect emergency recovery with Shard C.
          </div>
        </div>
      </div>
      <div class="warning-buttons">
        {m.shardCKeyHeld && (
          <button
            type="button"
            class="small-btn small-secondary"
            onClick={() => set("backupOpen", true)}
          >
            View Backup Key
          </button>
        )}
        <button
          type="button"
          class="small-btn small-primary"
          onClick={() => send({ type: "action", name: "setUpTotp" })}
        >
          Set Up 2FA
        </button>
      </div>
    </div>
  );
}

function explorer(kind: ExplorerKind, value: string) {
  send({ type: "action", name: "openExplorer", args: { kind, value } });
}

const statusIcons = {
  confirmed: CircleCheck,
  pending: Clock,
  failed: CircleX,
  replaced: ArrowRightLeft,
  cancelled: CircleX,
};

/// "Try again" (failed or pending) and "Cancel" (pending) of a send the chain knows by its nonce;
/// inert behind the Send dialog.
function ReplaceButtons({ m, t }: { m: ViewModel; t: TransactionRecord }) {
  const pending = t.status === "pending";
  if (t.type !== "send" || t.tracks !== "userOperation" || !(pending || t.status === "failed"))
    return null;
  const act = (name: "retryTransfer" | "cancelTransfer") =>
    send({ type: "action", name, args: { id: t.id } });
  return (
    <span class="tx-replace">
      <button
        type="button"
        class="btn-mini"
        disabled={m.busy || m.sendOpen}
        onClick={() => act("retryTransfer")}
      >
        Try again
      </button>
      {pending && (
        <button
          type="button"
          class="btn-mini"
          disabled={m.busy || m.sendOpen}
          onClick={() => act("cancelTransfer")}
        >
          Cancel
        </button>
      )}
    </span>
  );
}

/// The sends the chain has not settled yet, per asset, as "-0.5 ETH" texts.
function pendingSends(m: ViewModel, asset?: Asset) {
  return m.transactions.filter(
    (t) => t.status === "pending" && t.type === "send" && (!asset || t.asset === asset),
  );
}

/// A line saying which transfers wait for the chain; nothing when none does.
function PendingNote({ m }: { m: ViewModel }) {
  const pending = pendingSends(m);
  if (pending.length === 0) return null;
  return (
    <div class="pending-note" role="status">
      <Icon icon={Clock} size={14} />
      <span>
        {pending.length === 1 ? "1 transfer" : `${pending.length} transfers`} waiting for the
        chain: {pending.map((t) => shownAmount(`-${t.amount} ${t.asset}`, m.hideAmounts)).join(", ")}. The balance changes
        once the chain confirms.
      </span>
    </div>
  );
}

const addressShape = /^0x[0-9a-fA-F]{40}$/;

// The counterparty by its name when it has one, with copy and save.
function Counterparty({ m, address }: { m: ViewModel; address: string }) {
  const name = contactName(m, address);
  const isAddress = addressShape.test(address);
  return (
    <span class="tx-counterparty">
      {name ? (
        <span class="tx-name" title={address}>
          {name}
        </span>
      ) : (
        <span class="mono">{shortenAddress(address)}</span>
      )}
      {isAddress && (
        <span class="tx-actions">
          <CopyButton what="address" value={address} label="Address" size={12} />
          {!name && (
            <button
              type="button"
              class="icon-btn"
              title="Save to address book"
              aria-label="Save to address book"
              onClick={() => editContact(address)}
            >
              <Icon icon={UserPlus} size={12} />
            </button>
          )}
        </span>
      )}
    </span>
  );
}

function TransactionRow({ m, t }: { m: ViewModel; t: TransactionRecord }) {
  const out = t.type !== "receive";
  const picked = m.highlightedTransaction === t.id;
  const row = useRef<HTMLDivElement>(null);
  // A notification's click brings its row into view.
  useEffect(() => {
    if (picked) row.current?.scrollIntoView({ block: "nearest" });
  }, [picked]);
  return (
    <div ref={row} class={picked ? "tx-row tx-picked" : "tx-row"} role="listitem">
      <Counterparty m={m} address={t.counterparty} />
      <span class={out ? "tx-amount mono out" : "tx-amount mono in"}>
        {shownAmount(`${out ? "-" : "+"}${t.amount} ${t.asset}`, m.hideAmounts)}
      </span>
      <span class="tx-time">{formatRelativeTime(t.timestamp)}</span>
      <span class={`tx-status ${t.status}`} title={t.reason}>
        <Icon icon={statusIcons[t.status] ?? CircleCheck} size={14} />
        {capitalize(t.status)}
      </span>
      <ReplaceButtons m={m} t={t} />
      <span class="tx-link">
        {hasExplorerHash(t.hash) ? (
          <button type="button" class="link-muted" onClick={() => explorer("tx", t.hash!)}>
            View in explorer
            <Icon icon={ExternalLink} size={12} />
          </button>
        ) : (
          <span class="faint">Genesis Mint</span>
        )}
      </span>
    </div>
  );
}

/// The first view of the dashboard.
export function WalletView({ m }: { m: ViewModel }) {
  return (
    <div class="view wallet-view">
      {!m.totpEnrolled && <TwoFactorWarning m={m} />}
      <div class="balance-row">
        <div class="total">
          <span class="total-amount mono">
            {shownAmount(formatTotalUsd(m.totalUsd), m.hideAmounts)}
          </span>
          <span class="total-unit">USD</span>
        </div>
        <div class="balance-buttons">
          <button type="button" class="btn btn-primary action-btn" onClick={openSend}>
            <Icon icon={ArrowUpRight} size={16} />
            Send
          </button>
          <button
            type="button"
            class="btn btn-secondary action-btn receive-btn"
            onClick={() => set("receiveOpen", true)}
          >
            <Icon icon={ArrowDownLeft} size={16} />
            Receive
          </button>
        </div>
      </div>
      <PendingNote m={m} />
      <button type="button" class="tokens-bar" onClick={() => set("activeView", "tokens")}>
        <span class="tokens-bar-left">
          <span class="tokens-bar-title">Tokens</span>
          <span class="muted">2 Assets</span>
        </span>
        <span class="tokens-bar-right">
          View all
          <Icon icon={ArrowRight} size={14} />
        </span>
      </button>
      <section class="history" aria-labelledby="history-title">
        <div class="history-head">
          <h2 id="history-title" class="history-title">
            <Icon icon={ArrowRightLeft} size={16} class="muted" />
            Latest transactions
          </h2>
          <span class="history-links">
            <button
              type="button"
              class="link-muted"
              disabled={m.exporting || m.transactions.length === 0}
              onClick={() => send({ type: "action", name: "exportHistory" })}
            >
              <Icon icon={Download} size={12} />
              Export history
            </button>
            <button type="button" class="link-muted" onClick={() => set("addressBookOpen", true)}>
              <Icon icon={BookUser} size={12} />
              Address book
            </button>
            <button
              type="button"
              class="link-muted"
              onClick={() => explorer("address", m.walletAddress)}
            >
              View all
              <Icon icon={ExternalLink} size={12} />
            </button>
          </span>
        </div>
        <div class="panel" role="list">
          {m.transactions.length === 0 ? (
            <div class="empty">No transactions recorded yet.</div>
          ) : (
            m.transactions.map((t) => <TransactionRow key={t.id} m={m} t={t} />)
          )}
        </div>
      </section>
    </div>
  );
}

const assets: { symbol: Asset; label: string; image: string; name: string }[] = [
  {
    symbol: "USDG",
    label: "Robinhood Global Dollar",
    image: "/usdg_logo.png",
    name: "USDG Global Dollar",
  },
  { symbol: "ETH", label: "Robinhood Chain Native Gas", image: "/eth.jpeg", name: "Ethereum" },
];

/// One row per asset with its balance and value in USD.
export function TokensView({ m }: { m: ViewModel }) {
  return (
    <div class="view tokens-view">
      <div class="view-head">
        <div>
          <h2 class="tokens-title">
            <Icon icon={Coins} size={20} class="accent" />
            Tokens
          </h2>
          <p class="view-sub">Assets held on Robinhood Chain</p>
        </div>
        <button type="button" class="btn btn-primary send-token" onClick={openSend}>
          <Icon icon={ArrowUpRight} size={14} />
          Send Token
        </button>
      </div>
      <PendingNote m={m} />
      <div class="panel" role="list">
        {assets.map((a) => {
          // The ETH shown is all the account holds, its EntryPoint deposit included.
          const eth = a.symbol === "ETH";
          const balance = eth ? m.ethHeld : m.usdgBalance;
          const split = eth && Number(m.ethDeposit) > 0;
          return (
            <div class="asset-row" role="listitem">
              <div class="asset-left">
                <TokenIcon symbol={a.symbol} name={a.name} image={a.image} size="md" />
                <div>
                  <div class="asset-symbol">{a.symbol}</div>
                  <div class="asset-label">{a.label}</div>
                </div>
              </div>
              <div class="asset-right mono">
                <div class="asset-balance">
                  {shownAmount(`${balance} ${a.symbol}`, m.hideAmounts)}
                </div>
                <div class="asset-usd">
                  {shownAmount(tokenValueUsd(a.symbol, balance, m.ethPriceUsd), m.hideAmounts)}
                </div>
                {pendingSends(m, a.symbol).length > 0 && (
                  <div class="asset-pending">
                    <Icon icon={Clock} size={12} />
                    {pendingSends(m, a.symbol)
                      .map((t) => shownAmount(`-${t.amount}`, m.hideAmounts))
                      .join(" ")}{" "}
                    pending
                  </div>
                )}
                {split && (
                  <div class="asset-split">
                    {m.ethBalance} in account · {m.ethDeposit} EntryPoint gas deposit
                  </div>
                )}
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
}
