// The Wallet view (warning, total, Send and Receive, history) and the Tokens view, with TokenIcon.
import { useMemo, useState } from "preact/hooks";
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
  EyeOff,
  FingerprintPattern,
  UserPlus,
} from "lucide";
import type { Asset, ExplorerKind, TransactionRecord, ViewModel } from "./protocol";
import {
  capitalize,
  formatTotalUsd,
  hasExplorerHash,
  shortenAddress,
  shownAmount,
  tokenValueUsd,
  unseenText,
} from "./format";
import { editContact } from "./contacts";
import { Icon } from "./icon";
import { memo } from "./memo";
import { CopyButton, RelativeTime } from "./ui";
import { send, set } from "./store";
import { WindowedList } from "./windowed_list";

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

/// Which replacements a record offers: "Try again" on a failed or pending send of a user
/// operation, "Cancel" on a pending one.
type Replacements = "none" | "retry" | "both";
function replacementsOf(t: TransactionRecord): Replacements {
  if (t.type !== "send" || t.tracks !== "userOperation") return "none";
  if (t.status === "pending") return "both";
  return t.status === "failed" ? "retry" : "none";
}

/// "Try again" and "Cancel" of a send the chain knows by its nonce; inert behind the Send dialog.
function ReplaceButtons(p: { id: string; offers: Replacements; disabled: boolean }) {
  if (p.offers === "none") return null;
  const act = (name: "retryTransfer" | "cancelTransfer") =>
    send({ type: "action", name, args: { id: p.id } });
  return (
    <span class="tx-replace">
      <button
        type="button"
        class="btn-mini"
        disabled={p.disabled}
        onClick={() => act("retryTransfer")}
      >
        Try again
      </button>
      {p.offers === "both" && (
        <button
          type="button"
          class="btn-mini"
          disabled={p.disabled}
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
function Counterparty({ address, name }: { address: string; name: string }) {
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

/// The height of a history row in px; the style sheet gives .tx-row the same.
const rowHeight = 48;

interface RowProps {
  top: number; // px from the list's top
  counterparty: string;
  name: string; // its address book name, "" when none
  out: boolean;
  amount: string; // the amount text as shown (hidden while amounts are hidden)
  timestamp: number;
  status: TransactionRecord["status"];
  reason?: string;
  hash?: string;
  picked: boolean;
  id: string;
  offers: Replacements; // the row's Try again / Cancel
  locked: boolean; // those buttons wait while a flow or the Send dialog is open
  notSeenMinutes?: number; // a pending transfer the network has not seen for this long
}

function openTransfer(id: string) {
  send({ type: "action", name: "openTransfer", args: { id } });
}

// One record, drawn again only when what it shows of it changes: its props are only that.
const TransactionRow = memo(function TransactionRow(p: RowProps) {
  const status = capitalize(p.status);
  const unseen = unseenText(p.status, p.notSeenMinutes);
  return (
    <div
      class={p.picked ? "tx-row tx-picked" : "tx-row"}
      role="listitem"
      tabIndex={0}
      style={{ top: `${p.top}px` }}
      // The row's own buttons (copy, save, retry, explorer) do their own thing.
      onClick={(e) => {
        if (!(e.target as Element).closest("button")) openTransfer(p.id);
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter" && e.target === e.currentTarget) openTransfer(p.id);
      }}
    >
      <Counterparty address={p.counterparty} name={p.name} />
      <span class={p.out ? "tx-amount mono out" : "tx-amount mono in"}>{p.amount}</span>
      {unseen ? (
        <span class="tx-time tx-unseen" title={unseen}>
          {/* At narrow widths the icon stands for it, as for the status. */}
          <Icon icon={EyeOff} size={14} class="tx-unseen-icon" />
          <span class="tx-unseen-text">{unseen}</span>
        </span>
      ) : (
        <span class="tx-time">
          <RelativeTime t={p.timestamp} />
        </span>
      )}
      <span class={`tx-status ${p.status}`} title={p.reason}>
        <Icon icon={statusIcons[p.status] ?? CircleCheck} size={14} />
        {/* At narrow widths the icon stands for it; the text stays for assistive technology. */}
        <span class="tx-status-text">{status}</span>
      </span>
      <ReplaceButtons id={p.id} offers={p.offers} disabled={p.locked} />
      <span class="tx-link">
        {hasExplorerHash(p.hash) ? (
          <button
            type="button"
            class="link-muted"
            title="View in explorer"
            onClick={() => explorer("tx", p.hash!)}
          >
            <span class="tx-link-text">View in explorer</span>
            <Icon icon={ExternalLink} size={12} />
          </button>
        ) : (
          <span class="faint">Genesis Mint</span>
        )}
      </span>
    </div>
  );
});

// The history, a window of it at a time. The row a notification's click picks comes into view.
function History({ m, list }: { m: ViewModel; list: TransactionRecord[] }) {
  const names = useMemo(() => {
    const byAddress = new Map<string, string>();
    for (const e of m.addressBook ?? []) byAddress.set(e.address.toLowerCase(), e.name);
    return byAddress;
  }, [m.addressBook]);
  const id = m.highlightedTransaction;
  const picked = useMemo(() => (id ? list.findIndex((t) => t.id === id) : -1), [list, id]);
  if (list.length === 0) return <div class="empty">No transactions recorded yet.</div>;
  return (
    <WindowedList
      class="tx-list"
      scroller=".main"
      count={list.length}
      rowHeight={rowHeight}
      overscan={8}
      picked={picked}
      row={(i, top) => {
        const t = list[i];
        // A withdrawal of the gas deposit adds to the balance; it pays no one.
        const out = t.type !== "receive" && !t.withdrawsDeposit;
        return (
          <TransactionRow
            key={t.id}
            top={top}
            counterparty={t.counterparty}
            name={
              t.withdrawsDeposit
                ? "Gas deposit withdrawal"
                : (names.get(t.counterparty.toLowerCase()) ?? "")
            }
            out={out}
            amount={shownAmount(`${out ? "-" : "+"}${t.amount} ${t.asset}`, m.hideAmounts)}
            timestamp={t.timestamp}
            status={t.status}
            reason={t.reason}
            // An explorer knows the carrying transaction, never a user operation's own hash.
            hash={t.transactionHash ?? t.hash}
            picked={i === picked}
            id={t.id}
            offers={replacementsOf(t)}
            locked={m.busy || m.sendOpen}
            notSeenMinutes={t.notSeenMinutes}
          />
        );
      }}
    />
  );
}

/// The history as listed: small transfers (dust, as poisoning plants send) only when asked for.
function listedTransactions(m: ViewModel) {
  if (m.showSmallTransfers || m.smallTransfers.length === 0) return m.transactions;
  const small = new Set(m.smallTransfers);
  return m.transactions.filter((t) => !small.has(t.id));
}

/// Each asset's amount and value in USD, under the total; the ETH is all the account holds.
function AssetBalances({ m }: { m: ViewModel }) {
  return (
    <div class="asset-balances" role="list" aria-label="Balances">
      {assets.map((a) => {
        const balance = a.symbol === "ETH" ? m.ethHeld : m.usdgBalance;
        return (
          <div class="asset-balance-item" role="listitem" key={a.symbol}>
            <TokenIcon symbol={a.symbol} name={a.name} image={a.image} size="sm" />
            <span class="mono strongish">
              {shownAmount(`${balance} ${a.symbol}`, m.hideAmounts)}
            </span>
            <span class="mono muted">
              {shownAmount(tokenValueUsd(a.symbol, balance, m.ethPriceUsd), m.hideAmounts)}
            </span>
          </div>
        );
      })}
    </div>
  );
}

/// The first view of the dashboard.
export function WalletView({ m }: { m: ViewModel }) {
  const shown = useMemo(
    () => listedTransactions(m),
    [m.transactions, m.smallTransfers, m.showSmallTransfers],
  );
  return (
    <div class="view wallet-view">
      {!m.totpEnrolled && <TwoFactorWarning m={m} />}
      <div class="balance-row">
        <div class="balance-left">
          <div class="total">
            <span class="total-amount mono">
              {shownAmount(formatTotalUsd(m.totalUsd), m.hideAmounts)}
            </span>
            <span class="total-unit">USD</span>
          </div>
          <AssetBalances m={m} />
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
        {m.smallTransfers.length > 0 && (
          <label class="small-transfers">
            <input
              type="checkbox"
              checked={m.showSmallTransfers}
              onChange={(e) => set("showSmallTransfers", e.currentTarget.checked)}
            />
            Show small transfers ({m.smallTransfers.length})
          </label>
        )}
        {!m.explorerReachable && (
          <div class="muted">Incoming ETH could not be read from the explorer; trying again.</div>
        )}
        <div class="panel">
          <History m={m} list={shown} />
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
                    {shownAmount(m.ethBalance, m.hideAmounts)} in account ·{" "}
                    {shownAmount(m.ethDeposit, m.hideAmounts)} EntryPoint gas deposit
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
