// Keyboard and typing checks in a real browser: the page with a fake controller that echoes
// every "set" a few ms late. Results go to <pre id="result"> ("PASS ..." or "FAIL ...").
import "../src/main";
import type { Intent, ViewModel } from "../src/protocol";
import { fixture } from "./fixtures";

const sent: Intent[] = [];
window.varkestoIntent = (intent) => {
  sent.push(intent);
  if (intent.type !== "set") return;
  const patch = { [intent.field]: intent.value } as Partial<ViewModel>;
  if (intent.seq !== undefined) patch.inputSeq = intent.seq;
  setTimeout(() => window.varkestoView.apply(patch), 5);
};

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
// Preact runs effects after the next frame, or after 100 ms where no frame is drawn (headless).
const settle = () => wait(150);
const $ = <T extends HTMLElement>(sel: string) => document.querySelector<T>(sel)!;
const active = () => document.activeElement as HTMLElement;
const dialog = () => $("[role=dialog]");
function press(key: string, shiftKey = false) {
  active().dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true }));
}
function typeText(sel: string, text: string) {
  const input = $<HTMLInputElement>(sel);
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}
function expect(ok: boolean, what: string) {
  if (!ok) throw new Error(what);
}
const submitButton = () => $<HTMLButtonElement>(".button-row .btn-primary");
const recoverSent = () => sent.filter((i) => i.type === "action" && i.name === "recoverAccount");

async function run() {
  window.varkestoView.apply({ ...fixture("onboarding"), recoverOpen: true });
  await settle();
  expect(active() === dialog(), "focus moves into the opened dialog");
  for (let i = 0; i < 12; i++) {
    press("Tab", i % 3 === 2);
    expect(dialog().contains(active()) && active() !== dialog(), `Tab ${i} stays in the dialog`);
  }

  typeText("#recover-code", "123 456");
  expect($<HTMLInputElement>("#recover-code").value === "12345", "6 characters, then digits only");
  typeText("#recover-code", "12345a");
  await wait(20);
  expect($<HTMLInputElement>("#recover-code").value === "12345", "a letter vanishes at once");
  $("#recover-code").focus();
  press("Enter");
  expect(submitButton().disabled, "the code is short: Recover Wallet stays disabled");
  expect(recoverSent().length === 0, "Enter does nothing while the button is disabled");

  const typed = "0x" + "cd".repeat(99);
  const address = $<HTMLInputElement>("#recover-address");
  for (const ch of " " + typed) {
    typeText("#recover-address", address.value + ch);
    await wait(1);
  }
  await wait(30);
  expect(address.value === typed, `200 characters arrive whole (got ${address.value.length})`);
  typeText("#recover-key", "0xkey ");
  typeText("#recover-code", "123456");
  await wait(20);
  expect(!submitButton().disabled, "all three fields make the button active");
  $("#recover-key").focus();
  press("Enter");
  expect(recoverSent().length === 1, "Enter in a field submits once");

  // A creation that ends while the recover dialog is open adds the backup dialog behind it.
  window.varkestoView.apply({ ...fixture("backup-dialog"), recoverOpen: true });
  await settle();
  const front = Array.from(document.querySelectorAll("[role=dialog]")).at(-1)!;
  for (let i = 0; i < 8; i++) {
    press("Tab");
    expect(front.contains(active()), `Tab ${i} stays in the dialog in front`);
  }
  window.varkestoView.apply({ recoverOpen: false, backupOpen: false, hasWallet: true });
  await historyChecks();
  await addressBookEscape();
  return "PASS keyboard and typing, history, address book";
}

// The windowed history: focus walks row by row past the drawn part, the focused row stays while
// scrolled away, and a picked row comes into view.
async function historyChecks() {
  window.varkestoView.apply(fixture("wallet-long-history"));
  await settle();
  const main = $(".main");
  const drawn = () => document.querySelectorAll(".tx-row").length;
  expect(drawn() > 0 && drawn() < 60, `a window of the rows is drawn (${drawn()})`);
  for (let i = 0; i < 40; i++) {
    const links = document.querySelectorAll<HTMLElement>(".tx-row .link-muted");
    links[links.length - 1].focus();
    await wait(30);
  }
  expect(main.scrollTop > 0, "focus on a row below the view scrolls to it");
  const focused = active();
  const row = focused.closest<HTMLElement>(".tx-row")!;
  expect(parseInt(row.style.top) >= 40 * 48, `focus reached row ${parseInt(row.style.top) / 48}`);
  main.scrollTop = 0;
  await wait(100);
  expect(focused.isConnected && active() === focused, "the focused row stays while out of view");
  expect(drawn() < 60, "scrolled back, a window again");
  window.varkestoView.apply({ highlightedTransaction: "tx-9000" });
  await settle();
  const picked = $(".tx-picked").getBoundingClientRect();
  const view = main.getBoundingClientRect();
  expect(picked.top >= view.top && picked.bottom <= view.bottom, "the picked row is in view");
}

async function addressBookEscape() {
  window.varkestoView.apply(fixture("address-book"));
  await settle();
  press("Escape");
  await wait(30);
  expect(!document.querySelector("[role=dialog]"), "Escape closes the address book");
}

// "#history" runs the history and address book checks alone.
const only = () => historyChecks().then(addressBookEscape);
(location.hash === "#history" ? only().then(() => "PASS history, address book") : run()).then(
  (text) => ($("#result-host").textContent = text),
  (e: Error) => ($("#result-host").textContent = `FAIL ${e.message}`),
);
