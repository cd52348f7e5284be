// The seq/inputSeq rule: keystrokes survive a controller that echoes late.
import { test } from "node:test";
import assert from "node:assert/strict";
import type { Intent, ViewModel } from "../../views/src/protocol";

const sent: Intent[] = [];
const page = globalThis as unknown as { window: object };
page.window = { varkestoIntent: (i: Intent) => sent.push(i) };
const { applyPatch, current, fieldText, onRedraw, subscribe, typeInto } = await import(
  "../../views/src/store"
);
const { trimmed } = await import("../../views/src/fields");

const model = () => current() as ViewModel;

test("200 characters typed 1 ms apart arrive whole and the field never goes back", async () => {
  applyPatch({ sendRecipient: "", inputSeq: 0 });
  const typed = "0x" + "ab".repeat(99);
  // A controller that applies each set in order, 5 ms late, and echoes value and seq.
  const echoes: Promise<void>[] = [];
  const seen: string[] = [];
  for (let i = 1; i <= typed.length; i++) {
    // Each keystroke adds to what the field shows at that moment, as a real input does.
    typeInto("sendRecipient", fieldText(model(), "sendRecipient") + typed[i - 1], trimmed);
    const intent = sent.at(-1) as Extract<Intent, { type: "set" }>;
    echoes.push(
      new Promise((done) =>
        setTimeout(() => {
          applyPatch({ sendRecipient: trimmed(String(intent.value)), inputSeq: intent.seq });
          seen.push(fieldText(model(), "sendRecipient"));
          done();
        }, 5),
      ),
    );
    seen.push(fieldText(model(), "sendRecipient"));
    await new Promise((r) => setTimeout(r, 1));
  }
  await Promise.all(echoes);
  assert.equal(fieldText(model(), "sendRecipient"), typed);
  for (let i = 1; i < seen.length; i++) {
    assert.ok(seen[i].length >= seen[i - 1].length, `the field went back at step ${i}`);
  }
});

test("an echo of an older seq keeps the newer keystroke; the caught-up model wins", () => {
  applyPatch({ recoverCode: "", inputSeq: 0 });
  typeInto("recoverCode", "1", (s) => s);
  const first = (sent.at(-1) as { seq: number }).seq;
  typeInto("recoverCode", "12", (s) => s);
  applyPatch({ recoverCode: "1", inputSeq: first });
  assert.equal(fieldText(model(), "recoverCode"), "12");
  applyPatch({ recoverCode: "12", inputSeq: first + 1 });
  assert.equal(fieldText(model(), "recoverCode"), "12");
  // A change made by the controller itself (a completed transfer empties the field) shows.
  applyPatch({ recoverCode: "" });
  assert.equal(fieldText(model(), "recoverCode"), "");
});

test("set intents carry the rule's text and an increasing seq", () => {
  const before = sent.length;
  typeInto("pairingCode", "12a", (s) => s.replace(/\D/g, ""));
  typeInto("pairingCode", "12a4", (s) => s.replace(/\D/g, ""));
  const [a, b] = sent.slice(before) as Extract<Intent, { type: "set" }>[];
  assert.deepEqual([a.field, a.value, b.value], ["pairingCode", "12", "124"]);
  assert.ok(b.seq! > a.seq!);
});

test("the page redraws for the members it draws; a clock tick reaches only its subscriber", () => {
  applyPatch({ utcClock: "09:00:00 UTC", ethBalance: "1.0000", inputSeq: 1_000 });
  let redraws = 0;
  let ticks = 0;
  onRedraw(() => (redraws += 1));
  const stop = subscribe("utcClock", () => (ticks += 1));
  // [patch, redraws after it, ticks after it]
  const cases: [Partial<ViewModel>, number, number][] = [
    [{ utcClock: "09:00:01 UTC" }, 0, 1],
    [{ utcClock: "09:00:01 UTC" }, 0, 1], // the same text again: nothing
    [{ ethBalance: "2.0000" }, 1, 1],
    [{ ethBalance: "2.0000" }, 1, 1],
    [{ utcClock: "09:00:02 UTC", ethBalance: "3.0000" }, 2, 2],
    [{ transactions: [] }, 3, 2], // a list from the controller is a new value
    [{}, 4, 2], // the load's empty patch draws the splash
  ];
  for (const [patch, wantRedraws, wantTicks] of cases) {
    applyPatch(patch);
    assert.deepEqual([redraws, ticks], [wantRedraws, wantTicks], JSON.stringify(patch));
  }
  stop();
  applyPatch({ utcClock: "09:00:03 UTC" });
  assert.equal(ticks, 2, "a stopped subscriber hears nothing");
  onRedraw(() => {});
});

test("a caught-up keystroke redraws even when the echo changes no member", () => {
  applyPatch({ sendAmount: "", inputSeq: 0 });
  typeInto("sendAmount", "5", (s) => s);
  const seq = (sent.at(-1) as { seq: number }).seq;
  applyPatch({ sendAmount: "5", inputSeq: seq - 1 }); // the model changes, the keystroke waits
  let redraws = 0;
  onRedraw(() => (redraws += 1));
  applyPatch({ inputSeq: seq - 1, sendAmount: "5" }); // the same values: nothing to draw
  assert.equal(redraws, 0);
  applyPatch({ inputSeq: seq });
  assert.equal(redraws, 1);
  assert.equal(fieldText(model(), "sendAmount"), "5");
  onRedraw(() => {});
});

test("entry changes of a list apply in order; the entries not named stay the same objects", () => {
  type Row = ViewModel["transactions"][number];
  const row = (id: string, status = "pending") => ({ id, status }) as unknown as Row;
  const [a, b, c] = [row("a"), row("b"), row("c")];
  applyPatch({ transactions: [a, b, c] });
  const heard: string[][] = [];
  const stop = subscribe("transactions", () => heard.push(model().transactions.map((t) => t.id)));
  // [changes, ids after them, statuses after them]
  const cases: [{ at: number; set?: Row; insert?: Row }[], string[], string[]][] = [
    [[{ at: 1, set: row("b", "confirmed") }], ["a", "b", "c"], ["pending", "confirmed", "pending"]],
    [
      [{ at: 0, insert: row("n") }],
      ["n", "a", "b", "c"],
      ["pending", "pending", "confirmed", "pending"],
    ],
    // An insert then a change of the entry it moved: the indexes are those after the insert.
    [
      [{ at: 4, insert: row("z") }, { at: 1, set: row("a", "failed") }],
      ["n", "a", "b", "c", "z"],
      ["pending", "failed", "confirmed", "pending", "pending"],
    ],
  ];
  for (const [changes, ids, statuses] of cases) {
    applyPatch({ "@entries": { transactions: changes } } as Parameters<typeof applyPatch>[0]);
    const list = model().transactions;
    assert.deepEqual(list.map((t) => t.id), ids);
    assert.deepEqual(list.map((t) => t.status), statuses);
    assert.equal(heard.at(-1)?.join(), ids.join(), "the list's subscribers hear the change");
  }
  assert.equal(model().transactions[3], c, "an entry not named is the same object");
  assert.equal("@entries" in model(), false);
  stop();
});
