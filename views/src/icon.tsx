// Lucide icon nodes drawn as Preact SVG elements; each view imports only the icons it uses.
import { h } from "preact";
import type { IconNode } from "lucide";

interface IconProps {
  icon: IconNode;
  size: number;
  class?: string;
}

/// An icon at `size` px, drawn in the current text colour and hidden from assistive technology
/// (the control around it carries the label).
export function Icon({ icon, size, class: cls }: IconProps) {
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      class={cls ? `icon ${cls}` : "icon"}
      aria-hidden="true"
      focusable="false"
    >
      {icon.map(([tag, attrs]) => h(tag, attrs))}
    </svg>
  );
}
