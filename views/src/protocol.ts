// The page protocol between the native controller and the views.
//
// native -> page: `window.varkestoView.apply(patch)`. The first call carries the full snapshot
//   (every member of ViewModel); later calls carry only the members that changed, coalesced once
//   per main-loop iteration.
// page -> native: `window.varkestoIntent(intent)` (defined by the host's bridge script; in tests
//   and in `varkesto-devtool drive` the same JSON travels one per line). The page sends
//   {type: "snapshot"} once on load.
//
// Member names are the controller's state fields. The views are a pure function of this model.

export type ActiveView = "wallet" | "tokens" | "shards" | "recovery";
export type Asset = "USDG" | "ETH";

export interface TransactionRecord {
  id: string;
  hash?: string;
  type: "send" | "receive"; // "receive": found in the token's Transfer logs to the wallet
  counterparty: string; // the recipient as entered, or the sender of a receive
  amount: string;
  asset: Asset;
  timestamp: number;
  status: "confirmed";
}

export interface AddressBookEntry {
  address: string;
  name: string;
}

// What the Send preview says about its recipient (set when the preview opens).
export interface RecipientCheck {
  recipient: string; // the address checked
  name: string; // its address book name, "" when none
  firstTime: boolean; // never in the history (either direction) nor the address book
  lookAlike: AddressBookEntry | null; // the known address it imitates (name "" from the history)
  contract: "checking" | "yes" | "no" | "unknown"; // "yes": code there, and not a known address
  clipboardSwap: boolean; // pasted, and not the address this wallet copied just before
}

export interface TransferSimulation {
  status: "success" | "warning";
  gasLimit: string; // decimal integer text
  gasPriceGwei: string;
  estimatedFeeEth: string;
  estimatedFeeUsd: string;
  message: string;
}

export interface Toast {
  id: string;
  type: "success" | "error" | "info";
  title: string;
  message: string;
}

export interface ViewModel {
  splashVisible: boolean;
  activeView: ActiveView;
  hasWallet: boolean; // currentWallet is set: dashboard; otherwise onboarding
  walletAddress: string;
  shardAAddress: string; // address of the device key of currentWallet, "" without a wallet
  shardBAddress: string; // co-signer address of currentWallet, "" without a wallet
  shardCAddress: string;
  shardCKeyHeld: boolean; // a Shard C private key is in memory
  shardCKeyLength: number; // its text length (for the masked field), 0 when none
  shardCKey: string; // the key text ONLY while backupKeyVisible or shardKeyVisible; else ""
  ethBalance: string;
  usdgBalance: string;
  syncing: boolean;
  lastSyncAt: number; // ms since the Unix epoch
  ethPriceUsd: number | null; // null when not a number
  ethPriceAt: number;
  totalUsd: number;
  gasPriceGwei: string;
  utcClock: string;
  sendOpen: boolean;
  receiveOpen: boolean;
  backupOpen: boolean;
  recoverOpen: boolean;
  receiveQr: string | null; // PNG data URL
  recoverAddress: string;
  recoverKey: string;
  recoverCode: string;
  recovering: boolean;
  selectedAsset: Asset;
  sendRecipient: string;
  sendAmount: string;
  busy: boolean;
  sendStep: "form" | "preview";
  simulating: boolean;
  simulation: TransferSimulation | null;
  totpSecret: string | null;
  totpQr: string | null; // PNG data URL
  pairingCode: string;
  totpEnrolled: boolean;
  confirmingTotp: boolean;
  totpRepairing: boolean;
  backupKeyVisible: boolean;
  backupHelpOpen: boolean;
  faqOpen: 0 | 1 | null;
  shardKeyVisible: boolean;
  transactions: TransactionRecord[];
  toasts: Toast[];
  inputSeq: number; // the `seq` of the last "set" intent applied (see below)
  addressBook: AddressBookEntry[]; // named recipients, in the order added
  addressBookOpen: boolean;
  contactOpen: boolean; // the editor of one entry
  contactAddress: string;
  contactName: string;
  recipientSuggestions: AddressBookEntry[]; // for the typed recipient: book, then recent sends
  recipientCheck: RecipientCheck | null;
  sendWarningAccepted: boolean; // the second confirmation a look-alike recipient needs
  hideAmounts: boolean; // remembered; the Send preview still shows its amount
  highlightedTransaction: string; // the id of the row a notification's click presents, or ""
  exporting: boolean; // "Export history" waits for the file chooser or the write
  settings: {
    explorerUrl: string; // block explorer base URL, no trailing "/"
    walletServiceHost: string; // host name of the wallet service base URL
    websiteUrl: string;
    socialUrl: string;
  };
}

// Fields a control sets directly. Text fields carry `seq`, increasing per page load; the
// controller applies the field's input rule (trimming, digits only, 6 characters) and reports the
// last applied seq as `inputSeq`. While the page has sent a seq newer than `inputSeq` it keeps its
// own text for that field, so an echo of an older value never overwrites a newer keystroke.
export type SettableField =
  | "activeView"
  | "sendOpen"
  | "receiveOpen"
  | "backupOpen"
  | "recoverOpen"
  | "recoverAddress"
  | "recoverKey"
  | "recoverCode"
  | "selectedAsset"
  | "sendRecipient"
  | "sendAmount"
  | "sendStep"
  | "pairingCode"
  | "backupKeyVisible"
  | "backupHelpOpen"
  | "faqOpen"
  | "shardKeyVisible"
  | "addressBookOpen"
  | "contactOpen"
  | "contactAddress"
  | "contactName"
  | "sendWarningAccepted"
  | "hideAmounts";

export type CopyWhat =
  | "walletAddress"
  | "shardCKey"
  | "totpSecret"
  | "recipient"
  | "shardCAddress"
  | "address"; // with `value`: an address the page shows

export type Intent =
  | { type: "snapshot" }
  | { type: "set"; field: SettableField; value: string | boolean | number | null; seq?: number }
  | { type: "action"; name: "createAccount" }
  | { type: "action"; name: "resetWallet" } // the native side asks the OK/Cancel question first
  | { type: "action"; name: "refreshBalances" } // the header's sync control: own address
  | { type: "action"; name: "openSend" }
  | { type: "action"; name: "reviewTransfer" }
  | { type: "action"; name: "confirmTransfer" }
  | { type: "action"; name: "setUpTotp" } // "Set Up 2FA" / "Set Up 2FA Now": recovery view, then pairing
  | { type: "action"; name: "startTotpPairing" } // "Set Up Authenticator"
  | { type: "action"; name: "repairTotp" } // "Re-pair Authenticator"
  | { type: "action"; name: "confirmTotpPairing" }
  | { type: "action"; name: "recoverAccount" }
  | { type: "action"; name: "dismissToast"; args: { id: string } }
  // copies from native memory; `label` names it in the "Copied" toast
  | {
      type: "action";
      name: "copy";
      args: { what: CopyWhat; label: string; value?: string };
    }
  | { type: "action"; name: "editContact"; args: { address: string } } // "" for a new entry
  | { type: "action"; name: "saveContact" } // contactAddress and contactName
  | { type: "action"; name: "deleteContact"; args: { address: string } }
  | { type: "action"; name: "recipientPasted"; args: { text: string } }
  | { type: "action"; name: "exportHistory" } // the CSV through the desktop's file chooser
  | { type: "action"; name: "openExplorer"; args: { kind: "address" | "tx"; value: string } }
  | { type: "action"; name: "openLink"; args: { which: "website" | "social" } };

declare global {
  interface Window {
    varkestoView: { apply(patch: Partial<ViewModel>): void };
    varkestoIntent?: (intent: Intent) => void;
  }
}
