// The frame: splash, the choice of onboarding or dashboard, sidebar, header, status bar, toasts.
import {
  CircleCheck,
  CircleExclamationPoint,
  Clock,
  Coins,
  Eye,
  EyeOff,
  FingerprintPattern,
  Fuel,
  Lock,
  LogOut,
  RotateCw,
  ShieldCheck,
  Wallet,
  X,
  type IconNode,
} from "lucide";
import { useEffect, useRef } from "preact/hooks";
import type { ActiveView, Toast, ViewModel } from "./protocol";
import { ethPriceText, shortenAddress } from "./format";
import { Icon } from "./icon";
import { send, set, useMember } from "./store";
import { CopyButton, RelativeTime } from "./ui";
import { BackupDialog, ExitKitOffer, Onboarding, RecoverDialog } from "./onboarding";
import { ResetDialog } from "./reset_dialog";
import { TransferDetailDialog } from "./transfer_detail";
import { TokensView, WalletView } from "./wallet";
import { ReceiveDialog, SendDialog } from "./send";
import { EmergencyButton, EmergencyDialog } from "./emergency";
import { AddressBookDialog, ContactDialog } from "./contacts";
import { RecoveryView, ShardHealthView } from "./shards";
import { ProtectDialog, UnlockScreen } from "./unlock";

const nav: { icon: IconNode; tip: string; view: ActiveView }[] = [
  { icon: Wallet, tip: "Wallet", view: "wallet" },
  { icon: Coins, tip: "Tokens", view: "tokens" },
  { icon: ShieldCheck, tip: "Shard Health", view: "shards" },
  { icon: FingerprintPattern, tip: "2FA Recovery", view: "recovery" },
];

function Sidebar({ m }: { m: ViewModel }) {
  return (
    <nav class="sidebar" aria-label="Views">
      <div class="sidebar-group">
        <img class="sidebar-logo" src="/logo.png" alt="Varkesto" />
        <div class="nav-list">
          {nav.map((n) => (
            <button
              type="button"
              class={m.activeView === n.view ? "nav-btn active" : "nav-btn"}
              title={n.tip}
              aria-label={n.tip}
              aria-current={m.activeView === n.view ? "page" : undefined}
              onClick={() => set("activeView", n.view)}
            >
              <Icon icon={n.icon} size={20} />
            </button>
          ))}
        </div>
      </div>
      <div class="sidebar-group sidebar-bottom">
        <button
          type="button"
          class="reset-btn"
          title="Reset Wallet / Start Afresh"
          aria-label="Reset Wallet / Start Afresh"
          onClick={() => send({ type: "action", name: "resetWallet" })}
        >
          <Icon icon={LogOut} size={16} />
        </button>
        <div
          class="keystore"
          title="Client Keystore Armed (2-of-3)"
          role="img"
          aria-label="Client Keystore Armed (2-of-3)"
        >
          <span class="keystore-lock">
            <Icon icon={Lock} size={16} />
            <span class="keystore-dot" />
          </span>
        </div>
      </div>
    </nav>
  );
}

function Header({ m }: { m: ViewModel }) {
  return (
    <header class="header">
      <div class="header-left">
        <span class="sync-group">
          <span class="last-sync">
            Last sync{" "}
            <strong>
              <RelativeTime t={m.lastSyncAt} />
            </strong>
          </span>
          <button
            type="button"
            class="sync-btn"
            disabled={m.syncing}
            onClick={() => send({ type: "action", name: "refreshBalances" })}
          >
            <Icon icon={RotateCw} size={12} class={m.syncing ? "spin syncing" : undefined} />
            Sync
          </button>
        </span>
        <span class="divider" />
        <span class="network">
          <img src="/rh-icon.png" alt="Robinhood" />
          Robinhood Chain
        </span>
        {!m.chainReachable && (
          <span class="chain-badge" role="status" title="The last balance read got no answer">
            <span class="dot" />
            Not answering
          </span>
        )}
        {m.hasWallet && m.shardBStatus === "unreachable" && (
          <span class="service-down" role="status">
            <span class="dot" />
            Service not answering
            <EmergencyButton label="Emergency transfer" class="service-down-btn" />
          </span>
        )}
      </div>
      <div class="header-right">
        <button
          type="button"
          class="icon-btn lock-btn"
          title="Lock now"
          aria-label="Lock now"
          onClick={() => send({ type: "action", name: "lockNow" })}
        >
          <Icon icon={Lock} size={14} />
        </button>
        <button
          type="button"
          class="icon-btn privacy-btn"
          title={m.hideAmounts ? "Show amounts" : "Hide amounts"}
          aria-label={m.hideAmounts ? "Show amounts" : "Hide amounts"}
          aria-pressed={m.hideAmounts}
          onClick={() => set("hideAmounts", !m.hideAmounts)}
        >
          <Icon icon={m.hideAmounts ? EyeOff : Eye} size={14} />
        </button>
        <div class="address-pill">
          <span>{shortenAddress(m.walletAddress)}</span>
          <CopyButton
            what="walletAddress"
            label="Wallet address"
            size={12}
            tooltip="Copy address"
          />
        </div>
      </div>
    </header>
  );
}

function View({ m }: { m: ViewModel }) {
  switch (m.activeView) {
    case "tokens":
      return <TokensView m={m} />;
    case "shards":
      return <ShardHealthView m={m} />;
    case "recovery":
      return <RecoveryView m={m} />;
    default:
      return <WalletView m={m} />;
  }
}

// The one part of the page that changes every second, drawn apart from the rest.
function UtcClock() {
  return <span>{useMember("utcClock")}</span>;
}

function StatusBar({ m }: { m: ViewModel }) {
  return (
    <footer class="statusbar">
      <span class="status-item">
        <Icon icon={Clock} size={14} class="faint" />
        <UtcClock />
      </span>
      <span class="status-right">
        <span class="status-item reading" title="Estimated gas price">
          <Icon icon={Fuel} size={14} class="muted" />
          {m.gasPriceGwei} Gwei
        </span>
        <span class="divider small" />
        <span class="status-item reading" title="Live Ethereum price (CoinGecko)">
          <img src="/eth.jpeg" alt="ETH" />
          {ethPriceText(m.ethPriceUsd)}
        </span>
      </span>
    </footer>
  );
}

const toastIcons: Record<Toast["type"], IconNode> = {
  success: CircleCheck,
  error: CircleExclamationPoint,
  info: RotateCw,
};

// Where the toasts end, as --toasts-bottom on the page: an open dialog starts below it, so no
// toast covers a dialog's title (the style sheet's .overlay).
function useToastsBottom(box: { current: HTMLDivElement | null }) {
  useEffect(() => {
    const el = box.current!;
    const place = () => {
      const bottom = el.offsetHeight > 0 ? el.getBoundingClientRect().bottom + 10 : 0;
      document.documentElement.style.setProperty("--toasts-bottom", `${Math.ceil(bottom)}px`);
    };
    const watch = new ResizeObserver(place);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
}

function Toasts({ toasts }: { toasts: Toast[] }) {
  const box = useRef<HTMLDivElement>(null);
  useToastsBottom(box);
  return (
    <div ref={box} class="toasts" role="status" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} class={`toast toast-${t.type}`}>
          <Icon icon={toastIcons[t.type]} size={16} class="toast-icon" />
          <div class="toast-text">
            <div class="toast-title">{t.title}</div>
            {t.message && <div class="toast-message">{t.message}</div>}
          </div>
          <button
            type="button"
            class="icon-btn toast-close"
            aria-label="Dismiss"
            onClick={() => send({ type: "action", name: "dismissToast", args: { id: t.id } })}
          >
            <Icon icon={X} size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}

// A dialog covers the page: the page behind it does not scroll meanwhile.
function dialogOpen(m: ViewModel): boolean {
  const { backupOpen, recoverOpen, sendOpen, receiveOpen, addressBookOpen, contactOpen } = m;
  const asked = m.transferDetail !== null || m.resetAsking || m.exitKitOffered;
  return (
    asked || backupOpen || recoverOpen || sendOpen || receiveOpen || addressBookOpen || contactOpen
  );
}

/// The whole page for one model. While the splash covers it, the content beneath is drawn only
/// once `contentReady`: the first frames then hold the splash alone.
export function App({
  m,
  contentReady,
  onSplashShown,
}: {
  m: ViewModel;
  contentReady: boolean;
  onSplashShown: () => void;
}) {
  return (
    <>
      {(contentReady || !m.splashVisible) && (
        <>
          <div class="content">
            {m.locked ? (
              <UnlockScreen m={m} />
            ) : m.hasWallet ? (
              <div class="dashboard">
                <Sidebar m={m} />
                <main class={dialogOpen(m) ? "main behind-dialog" : "main"}>
                  <Header m={m} />
                  <View m={m} />
                </main>
              </div>
            ) : (
              <Onboarding m={m} />
            )}
          </div>
          <StatusBar m={m} />
          {/* The wallet's own dialogs wait behind the unlock screen. */}
          {m.transferDetail && !m.locked && <TransferDetailDialog m={m} d={m.transferDetail} />}
          {m.exitKitOffered && m.hasWallet && !m.locked && !m.backupOpen && <ExitKitOffer m={m} />}
          {m.resetAsking && m.hasWallet && !m.locked && <ResetDialog m={m} />}
          {m.backupOpen && <BackupDialog m={m} />}
          {m.passwordNeeded && m.hasWallet && !m.locked && <ProtectDialog m={m} />}
          {m.recoverOpen && <RecoverDialog m={m} />}
          {m.sendOpen && <SendDialog m={m} />}
          {m.receiveOpen && <ReceiveDialog m={m} />}
          {m.emergencyOpen && <EmergencyDialog m={m} />}
          {m.addressBookOpen && <AddressBookDialog m={m} />}
          {m.contactOpen && <ContactDialog m={m} />}
        </>
      )}
      {m.splashVisible && <Splash onShown={onSplashShown} />}
      <Toasts toasts={m.toasts ?? []} />
    </>
  );
}

/// The start-up splash, also shown before the first snapshot arrives. `onShown` runs once its
/// logo has loaded (or failed to).
export function Splash({ onShown }: { onShown: () => void }) {
  return (
    <div class="splash">
      <img src="/logo.png" alt="Varkesto" onLoad={onShown} onError={onShown} />
    </div>
  );
}
