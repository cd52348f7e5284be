// The shared building blocks of every screen: dialog frame and header, busy label, text field,
// copy button, masked key field, relative time, badge.
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { Copy, Eye, EyeOff, LoaderCircle, X } from "lucide";
import type { CopyWhat, ViewModel } from "./protocol";
import type { FieldRule } from "./fields";
import { Icon } from "./icon";
import { formatRelativeTime } from "./format";
import {
  fieldText,
  send,
  set,
  typeInto,
  useTimeText,
  type TextField as TextFieldName,
} from "./store";

const focusable =
  "button:not([disabled]), input:not([disabled]), [href], [tabindex]:not([tabindex='-1'])";

// Focus moved by script on the user's behalf keeps the focus ring (focusVisible is not yet in
// TypeScript's DOM types).
const keyboard = { focusVisible: true } as FocusOptions;

interface DialogProps {
  titleId: string;
  wide?: boolean;
  stage?: string; // a new stage (the Send dialog's form and preview) takes focus again
  onEscape?: () => void; // what Escape does; absent while a flow of the dialog runs
  children: ComponentChildren;
}

/// The overlay and panel of a dialog. Focus moves into the panel and stays inside it while it is
/// the front dialog (Tab, Shift+Tab, or anything else that moves focus behind it); Escape runs
/// `onEscape`. The overlay itself never closes the dialog.
export function Dialog({ titleId, wide, stage, onEscape, children }: DialogProps) {
  const panel = useRef<HTMLDivElement>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;
  const inside = () => Array.from(panel.current!.querySelectorAll<HTMLElement>(focusable));
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    // Two dialogs can be open at once (recover, then the backup dialog after a creation):
    // only the one drawn in front keeps the focus.
    const inFront = () => {
      const dialogs = document.querySelectorAll("[role=dialog]");
      return dialogs[dialogs.length - 1] === panel.current;
    };
    const onKey = (e: KeyboardEvent) => {
      if (!inFront()) return;
      if (e.key === "Escape") {
        e.preventDefault();
        escape.current?.();
        return;
      }
      if (e.key !== "Tab") return;
      const items = inside();
      e.preventDefault();
      if (items.length === 0) return;
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : (at + 1) % items.length;
      items[next].focus(keyboard);
    };
    // Focus that lands behind the front dialog is taken back to it.
    const onFocusIn = (e: FocusEvent) => {
      if (!inFront() || panel.current!.contains(e.target as Node)) return;
      (inside()[0] ?? panel.current!).focus(keyboard);
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("focusin", onFocusIn);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("focusin", onFocusIn);
      if (before?.isConnected) before.focus(keyboard);
    };
  }, []);
  // The panel itself takes focus, so the first Tab reaches its first control.
  useEffect(() => panel.current!.focus(), [stage]);
  return (
    <div class="overlay">
      <div
        ref={panel}
        class={wide ? "dialog dialog-wide" : "dialog"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        {children}
      </div>
    </div>
  );
}

/// The close cross of a dialog header.
export function CloseButton({ onClose }: { onClose: () => void }) {
  return (
    <button type="button" class="icon-btn close" aria-label="Close" onClick={onClose}>
      <Icon icon={X} size={16} />
    </button>
  );
}

interface HeaderProps {
  id: string;
  title: ComponentChildren;
  onClose: () => void;
}

/// Title at the left, close button at the right.
export function DialogHeader({ id, title, onClose }: HeaderProps) {
  return (
    <div class="dialog-header">
      <h2 id={id} class="dialog-title">
        {title}
      </h2>
      <CloseButton onClose={onClose} />
    </div>
  );
}

/// An open-circle spinner and the busy text.
export function Busy({ text, size = 14, gap }: { text: string; size?: number; gap?: number }) {
  return (
    <span class="busy" style={gap ? { gap: `${gap}px` } : undefined}>
      <Icon icon={LoaderCircle} size={size} class="spin" />
      {text}
    </span>
  );
}

interface TextFieldProps {
  m: ViewModel;
  field: TextFieldName;
  rule: FieldRule;
  id?: string;
  label?: string;
  placeholder: string;
  password?: boolean;
  class?: string;
  numeric?: boolean;
  onEnter?: () => void;
  onPaste?: (text: string) => void;
}

/// A text field whose rule applies at each change, before the controller's echo.
export function TextField(p: TextFieldProps) {
  return (
    <input
      id={p.id}
      class={p.class ? `field ${p.class}` : "field"}
      // Preact types "password" apart from "text"; both take the same attributes here.
      type={(p.password ? "password" : "text") as "text"}
      inputMode={p.numeric ? "numeric" : undefined}
      autoComplete="off"
      spellcheck={false}
      aria-label={p.id ? undefined : p.label}
      placeholder={p.placeholder}
      value={fieldText(p.m, p.field)}
      onInput={(e) => {
        const input = e.currentTarget;
        const text = typeInto(p.field, input.value, p.rule);
        if (input.value !== text) input.value = text;
      }}
      onPaste={(e) => p.onPaste?.(e.clipboardData?.getData("text") ?? "")}
      onKeyDown={(e) => {
        if (e.key === "Enter" && p.onEnter) {
          e.preventDefault();
          p.onEnter();
        }
      }}
    />
  );
}

interface CopyProps {
  what: CopyWhat;
  value?: string;
  label: string;
  size: number;
  tooltip?: string;
  class?: string;
}

/// Two-sheets icon that has the controller copy from its memory; the toast names `label`.
export function CopyButton({ what, value, label, size, tooltip, class: cls }: CopyProps) {
  return (
    <button
      type="button"
      class={cls ? `icon-btn copy ${cls}` : "icon-btn copy"}
      title={tooltip}
      aria-label={tooltip ?? `Copy ${label}`}
      onClick={() => send({ type: "action", name: "copy", args: { what, label, value } })}
    >
      <Icon icon={Copy} size={size} />
    </button>
  );
}

interface MaskedProps {
  m: ViewModel;
  flag: "backupKeyVisible" | "shardKeyVisible";
  copyTooltip: string;
  copyLabel: string;
  class: string;
}

/// The Shard C key as dots until revealed, and then whole (it wraps). The key text reaches the
/// page only while revealed; it cannot be selected, so it never reaches the primary selection:
/// the copy button hands it to the clipboard alone.
export function MaskedKey({ m, flag, copyTooltip, copyLabel, class: cls }: MaskedProps) {
  const shown = m[flag];
  const text = shown ? m.shardCKey : "\u2022".repeat(m.shardCKeyLength);
  return (
    <div class={`masked ${cls}`}>
      <div class="masked-text" role="textbox" aria-readonly="true" aria-label={copyLabel}>
        {text}
      </div>
      <span class="masked-buttons">
        <button
          type="button"
          class="icon-btn reveal"
          title={shown ? "Hide key" : "Show key"}
          aria-label={shown ? "Hide key" : "Show key"}
          aria-pressed={shown}
          onClick={() => set(flag, !shown)}
        >
          <Icon icon={shown ? EyeOff : Eye} size={14} />
        </button>
        <CopyButton what="shardCKey" label={copyLabel} size={14} tooltip={copyTooltip} />
      </span>
    </div>
  );
}

/// "3 min ago" for `t` (ms since the epoch); the clock keeps it current.
export function RelativeTime({ t }: { t: number }) {
  return <>{useTimeText((now) => formatRelativeTime(t, now))}</>;
}

/// A pill with a dot: green, grey, amber or red.
export function Badge({ tone, text }: { tone: "green" | "grey" | "amber" | "red"; text: string }) {
  return (
    <span class={`badge badge-${tone}`}>
      <span class="dot" />
      {text}
    </span>
  );
}
