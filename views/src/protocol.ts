// The page protocol between the native controller and the views.
//
// native -> page: `window.varkestoView.apply(patch)`. The first call carries the full snapshot
//   (every member of ViewModel); later calls carry only the members that changed, coalesced once
//   per main-loop iteration. A list member changed by single entries arrives as those entries
//   under "@entries", to apply in order (the member itself is then absent from the patch).
// page -> native: `window.varkestoIntent(intent)` (defined by the host's bridge script; in tests
//   and in `varkesto-devtool drive` the same JSON travels one per line). The page sends
//   {type: "snapshot"} once on load.
//
// The members, their value forms and the intents (the actions, `Action`, with their arguments)
// come from protocol/page_protocol.txt (the build generates protocol.gen.ts from it), as do the
// controller's handlers of the same actions. The views are a pure function of this model.
//
// Text fields a control sets carry `seq`, increasing per page load; the controller applies the
// field's input rule (trimming, digits only, 6 characters) and reports the last applied seq as
// `inputSeq`. While the page has sent a seq newer than `inputSeq` it keeps its own text for that
// field, so an echo of an older value never overwrites a newer keystroke.
import type { Intent, ViewModel } from "./protocol.gen";

export type * from "./protocol.gen";

/// One change of a list member's entries: the entry at `at` replaced, or a new one inserted
/// before it.
export type EntryChange<T> = { at: number } & ({ set: T } | { insert: T });

/// What the controller sends: changed members, and the changed entries of list members.
export type Patch = Partial<ViewModel> & {
  "@entries"?: {
    [K in keyof ViewModel]?: ViewModel[K] extends (infer T)[] ? EntryChange<T>[] : never;
  };
};

declare global {
  interface Window {
    varkestoView: { apply(patch: Patch): void };
    varkestoIntent?: (intent: Intent) => void;
  }
}
