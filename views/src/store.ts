// The page's copy of the controller's view-model, and the one way intents leave the page.
import { useEffect, useRef, useState } from "preact/hooks";
import type { EntryChange, Intent, Patch, SettableField, ViewModel } from "./protocol";
import type { FieldRule } from "./fields";

/// The text fields whose keystrokes travel with a seq.
export type TextField =
  | "recoverAddress"
  | "recoverKey"
  | "recoverCode"
  | "sendRecipient"
  | "sendAmount"
  | "pairingCode"
  | "contactAddress"
  | "contactName"
  | "emergencyRecipient"
  | "emergencyAmount";

/// A member of the view-model.
export type Member = keyof ViewModel;

let model: ViewModel | null = null;
let redraw: () => void = () => {};
// Members that only their own subscribers draw: a change of these alone leaves the page as it is.
// The clock ticks every second; redrawing the page for it cost in proportion to the history.
const drawnApart = new Set<Member>(["utcClock"]);
const listeners = new Map<Member, Set<() => void>>();
let seq = 0;
// The text and seq last sent per field: kept until the controller reports that seq applied, so
// an echo of an older value never overwrites a newer keystroke.
const pending = new Map<TextField, { text: string; seq: number }>();

/// Sends one intent to the controller; without a bridge (previews) it goes nowhere.
export function send(intent: Intent): void {
  window.varkestoIntent?.(intent);
}

/// Sets a field that a control changes directly.
export function set(field: SettableField, value: string | boolean | number | null): void {
  send({ type: "set", field, value });
}

// A new list with the changes applied in order: the entries not named stay as they were, so
// their rows need not draw again.
function withEntries<T>(list: T[], changes: EntryChange<T>[]): T[] {
  const next = list.slice();
  for (const c of changes) {
    if ("set" in c) next[c.at] = c.set;
    else next.splice(c.at, 0, c.insert);
  }
  return next;
}

/// Merges a patch into the model; redraws the page when a member it draws changed, and tells
/// each member's subscribers when that member changed.
export function applyPatch(patch: Patch): void {
  const { "@entries": entries, ...members } = patch;
  const before = model ?? ({} as ViewModel);
  const lists = members as Record<string, unknown>;
  for (const [k, changes] of Object.entries(entries ?? {})) {
    const list = lists[k] ?? before[k as Member];
    if (Array.isArray(list) && changes) lists[k] = withEntries(list, changes);
  }
  patch = members;
  model = { ...before, ...patch };
  // The empty patch of the page's load draws the splash.
  let page = Object.keys(patch).length === 0;
  if (model.inputSeq !== undefined) {
    for (const [field, p] of pending) {
      if (p.seq > model.inputSeq) continue;
      pending.delete(field);
      page = true;
    }
  }
  const changed = (Object.keys(patch) as Member[]).filter((k) => before[k] !== patch[k]);
  if (page || changed.some((k) => !drawnApart.has(k))) redraw();
  for (const k of changed) listeners.get(k)?.forEach((fn) => fn());
}

/// Runs `fn` after each change of `member`; returns the function that stops it.
export function subscribe(member: Member, fn: () => void): () => void {
  let set = listeners.get(member);
  if (!set) listeners.set(member, (set = new Set()));
  set.add(fn);
  return () => set.delete(fn);
}

/// A member's value for a component that draws it apart from the page: the component alone
/// draws again when it changes.
export function useMember<K extends Member>(member: K): ViewModel[K] | undefined {
  const [, bump] = useState(0);
  useEffect(() => subscribe(member, () => bump((n) => n + 1)), [member]);
  return model?.[member];
}

/// `text(Date.now())`, kept current by the clock: the component draws again only when the text
/// changes (a relative time changes once a minute at most).
export function useTimeText(text: (now: number) => string): string {
  const shown = text(Date.now());
  const [, bump] = useState(0);
  const last = useRef({ text, shown });
  last.current = { text, shown };
  useEffect(
    () =>
      subscribe("utcClock", () => {
        if (last.current.text(Date.now()) !== last.current.shown) bump((n) => n + 1);
      }),
    [],
  );
  return shown;
}

/// The current model, or null before the first snapshot.
export function current(): ViewModel | null {
  return model;
}

/// Registers the function that draws the page.
export function onRedraw(fn: () => void): void {
  redraw = fn;
}

/// The text a field shows: the page's own while a newer keystroke is on its way, else the model's.
export function fieldText(m: ViewModel, field: TextField): string {
  return pending.get(field)?.text ?? m[field];
}

/// Applies the field's rule to what was typed, keeps it and sends it with a new seq; returns
/// the text the field must show.
export function typeInto(field: TextField, raw: string, rule: FieldRule): string {
  const text = rule(raw);
  seq += 1;
  pending.set(field, { text, seq });
  send({ type: "set", field, value: text, seq });
  redraw();
  return text;
}
