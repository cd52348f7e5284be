// View-model fixtures for the preview harness: one full model per screen state.
import type { ViewModel } from "../src/protocol";

const now = Date.now();
const address = "0x8Ba1f109551bD432803012645Ac136ddd64DBA72";
const recipient = "0x71C7656EC7ab88b098defB751B7401B5f6d8976F";
const key = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// A QR-like pattern standing in for the controller's PNG.
function fakeQr(seed: number): string {
  let cells = "";
  for (let y = 0; y < 25; y++)
    for (let x = 0; x < 25; x++)
      if ((x * 7 + y * 13 + seed + ((x * y) % 5)) % 3 === 0)
        cells += `<rect x="${x + 2}" y="${y + 2}" width="1" height="1"/>`;
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 29 29">` +
    `<rect width="29" height="29" fill="#fff"/><g fill="#0b0e14">${cells}</g></svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

const base: ViewModel = {
  splashVisible: false,
  activeView: "wallet",
  hasWallet: true,
  walletAddress: address,
  shardAAddress: "0x1a2B3c4D5e6F708192A3b4C5d6E7f80912345678",
  shardBAddress: "0x9F8e7D6c5B4a39281706F5e4D3c2B1a098765432",
  shardCAddress: "0x0123456789abcdef0123456789ABCDEF01234567",
  shardCKeyHeld: false,
  shardCKeyLength: 0,
  shardCKey: "",
  ethBalance: "1.2500",
  usdgBalance: "250.00",
  syncing: false,
  lastSyncAt: now - 3 * 60_000,
  ethPriceUsd: 3120.55,
  ethPriceAt: now,
  totalUsd: 250 + 1.25 * 3120.55,
  gasPriceGwei: "1.06",
  utcClock: "09:05:03 UTC",
  sendOpen: false,
  receiveOpen: false,
  backupOpen: false,
  recoverOpen: false,
  receiveQr: null,
  recoverAddress: "",
  recoverKey: "",
  recoverCode: "",
  recovering: false,
  selectedAsset: "USDG",
  sendRecipient: "",
  sendAmount: "",
  busy: false,
  sendStep: "form",
  simulating: false,
  simulation: null,
  sendGasReserveEth: null,
  sendMaxEth: null,
  totpSecret: null,
  totpQr: null,
  pairingCode: "",
  totpEnrolled: true,
  confirmingTotp: false,
  totpRepairing: false,
  backupKeyVisible: false,
  backupHelpOpen: false,
  faqOpen: null,
  shardKeyVisible: false,
  transactions: [],
  toasts: [],
  inputSeq: 0,
  settings: {
    explorerUrl: "http://127.0.0.1:47612",
    walletServiceHost: "127.0.0.1",
    websiteUrl: "https://varkesto.example",
    socialUrl: "https://x.com/varkesto",
  },
};

const onboarding: Partial<ViewModel> = { hasWallet: false, walletAddress: "", totpEnrolled: false };
const fresh: Partial<ViewModel> = {
  totpEnrolled: false,
  shardCKeyHeld: true,
  shardCKeyLength: key.length,
};

const history: ViewModel["transactions"] = [
  {
    id: "t3",
    hash: "0x5c504ed432cb51138bcf09aa5e8a410dd4a1e204ef84bfed1be16dfba1b22060",
    type: "send",
    counterparty: recipient,
    amount: "25.5",
    asset: "USDG",
    timestamp: now - 40_000,
    status: "confirmed",
  },
  {
    id: "t2",
    type: "send",
    counterparty: "0xdAC17F958D2ee523a2206206994597C13D831ec7",
    amount: "0.05",
    asset: "ETH",
    timestamp: now - 2 * 3_600_000,
    status: "confirmed",
  },
  {
    id: "t1",
    hash: `0x${"0".repeat(64)}`,
    type: "receive" as "send",
    counterparty: "0x0000000000000000000000000000000000000000",
    amount: "1000",
    asset: "USDG",
    timestamp: now - 3 * 86_400_000,
    status: "confirmed",
  },
];

const toasts: ViewModel["toasts"] = [
  {
    id: "toast-1-a",
    type: "success",
    title: "Transfer Complete",
    message: "Sent 25.5 USDG to 0x71C7...976F",
  },
  {
    id: "toast-2-b",
    type: "error",
    title: "Transfer Failed",
    message: "Co-signer service is warming up. Please retry in a few seconds.",
  },
  {
    id: "toast-3-c",
    type: "info",
    title: "Wallet Reset",
    message: "Local wallet state cleared. You can now create a new wallet.",
  },
];

const simulation: ViewModel["simulation"] = {
  status: "success",
  gasLimit: "120000",
  gasPriceGwei: "1.12",
  estimatedFeeEth: "0.000134",
  estimatedFeeUsd: "0.42",
  message: "Transaction call verified with zero reverts detected.",
};

const backup = { ...fresh, backupOpen: true };
const recover = { ...onboarding, recoverOpen: true, recoverAddress: address, recoverKey: key };
const sendForm: Partial<ViewModel> = {
  sendOpen: true,
  sendRecipient: recipient,
  sendAmount: "0.25",
};
const preview: Partial<ViewModel> = { ...sendForm, sendStep: "preview", simulation };
const shards: Partial<ViewModel> = { ...fresh, activeView: "shards" };
const pairing: Partial<ViewModel> = {
  activeView: "recovery",
  totpEnrolled: false,
  totpSecret: "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP",
};

// A pending, a failed and a confirmed transfer, newest first.
const threeStates: ViewModel["transactions"] = [
  {
    ...history[0],
    id: "p1",
    amount: "0.5",
    asset: "ETH",
    status: "pending",
    timestamp: now - 5_000,
  },
  {
    ...history[0],
    id: "f1",
    amount: "1",
    asset: "ETH",
    status: "failed",
    reason: "The transfer failed on chain; nothing was sent.",
    timestamp: now - 60_000,
  },
  history[0],
];

// A long history, newest first, a minute apart: two pending sends, then confirmed and failed ones.
const states = ["confirmed", "pending", "failed"] as const;
const longHistory: ViewModel["transactions"] = Array.from({ length: 10_000 }, (_, i) => ({
  id: `tx-${i}`,
  hash: `0x${(i + 1).toString(16).padStart(64, "0")}`,
  type: i % 4 === 3 ? ("receive" as const) : ("send" as const),
  counterparty: i % 5 === 0 ? recipient : address,
  amount: `${(i % 97) + 0.5}`,
  asset: i % 2 ? "ETH" : "USDG",
  timestamp: now - i * 60_000,
  status: states[i % 7 === 6 ? 2 : i === 0 || i === 2 ? 1 : 0],
  reason: i % 7 === 6 ? "The transfer failed on chain." : undefined,
}));

const overrides: Record<string, Partial<ViewModel>> = {
  splash: { splashVisible: true },
  onboarding,
  "onboarding-faq-busy": { ...onboarding, faqOpen: 1, busy: true },
  "backup-dialog": backup,
  "backup-revealed": { ...backup, backupKeyVisible: true, shardCKey: key, backupHelpOpen: true },
  "recover-dialog": { ...recover, recoverCode: "12345" },
  "recover-running": { ...recover, recoverCode: "123456", recovering: true },
  "wallet-empty-2fa-warning": fresh,
  "wallet-history": { transactions: history, syncing: true },
  "wallet-big-total": { transactions: history, totalUsd: 1234567.005, totpEnrolled: false },
  "wallet-three-states": { transactions: threeStates },
  "wallet-long-history": { transactions: longHistory },
  "wallet-picked-row": { transactions: longHistory, highlightedTransaction: "tx-4321" },
  "tokens-pending": { activeView: "tokens", transactions: threeStates },
  tokens: { activeView: "tokens", ethPriceUsd: null, totalUsd: 250 },
  "send-empty": { sendOpen: true },
  "send-form": { ...sendForm, selectedAsset: "ETH" },
  "send-simulating": { ...preview, selectedAsset: "ETH", simulation: null, simulating: true },
  "send-preview": { ...preview, sendAmount: "1500" },
  "send-signing": { ...preview, busy: true },
  receive: { receiveOpen: true, receiveQr: fakeQr(1) },
  "shards-amber": shards,
  "shards-amber-revealed": { ...shards, shardKeyVisible: true, shardCKey: key },
  "shards-grey": { activeView: "shards", shardBAddress: `0x${"0".repeat(40)}` },
  "2fa-setup": { activeView: "recovery", totpEnrolled: false },
  "2fa-pairing": { ...pairing, totpQr: fakeQr(2), pairingCode: "123" },
  "2fa-confirming": { ...pairing, pairingCode: "123456", confirmingTotp: true },
  "2fa-active": { activeView: "recovery" },
  "2fa-repairing": { ...pairing, totpEnrolled: true, totpRepairing: true, totpQr: fakeQr(3) },
  toasts: { toasts, sendOpen: true },
  "toasts-receive": { toasts: toasts.slice(0, 1), receiveOpen: true, receiveQr: fakeQr(1) },
  "address-book": {
    addressBookOpen: true,
    addressBook: [{ address: recipient, name: "Alice" }],
    transactions: history,
  },
};

/// Names of the fixtures, in the order the harness shoots them.
export const fixtureNames = Object.keys(overrides);

/// The full model of one fixture.
export function fixture(name: string): ViewModel {
  return { ...base, ...overrides[name] };
}
