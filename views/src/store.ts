// The page's copy of the controller's view-model, and the one way intents leave the page.
import type { Intent, SettableField, ViewModel } from "./protocol";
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

let model: ViewModel | null = null;
let redraw: () => void = () => {};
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

/// Merges a patch into the model and redraws.
export function applyPatch(patch: Partial<ViewModel>): void {
  model = { ...(model ?? ({} as ViewModel)), ...patch };
  if (model.inputSeq !== undefined) {
    for (const [field, p] of pending) if (p.seq <= model.inputSeq) pending.delete(field);
  }
  redraw();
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
