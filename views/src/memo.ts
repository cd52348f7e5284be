// A component drawn again only when one of its props changed (compared one by one with ===).
// preact/compat has one too, but importing compat adds its whole option hooks to the page.
import { Component, h, type FunctionComponent } from "preact";

/// `fn` as a component that skips drawing while every prop is the same value as before.
export function memo<P extends object>(fn: FunctionComponent<P>): FunctionComponent<P> {
  class Memo extends Component<P> {
    shouldComponentUpdate(next: P): boolean {
      const before = this.props as Record<string, unknown>;
      const after = next as Record<string, unknown>;
      for (const k in after) if (before[k] !== after[k]) return true;
      for (const k in before) if (!(k in after)) return true;
      return false;
    }
    render(props: P) {
      return h(fn, props);
    }
  }
  return Memo as unknown as FunctionComponent<P>;
}
