// A long list drawn a window at a time: only the rows in view of its scrolling ancestor, and a
// few beyond each edge, are in the document; the list keeps the height of all its rows, so the
// scroll bar and the keyboard move through the whole of it.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

interface WindowedListProps {
  count: number;
  rowHeight: number; // px, the same for every row (the style sheet fixes it)
  overscan: number; // rows drawn beyond each edge of the part in view
  picked: number; // the row brought into view whenever this changes; -1 for none
  class: string;
  scroller: string; // a selector of the ancestor that scrolls the list
  label?: string;
  // The row at `index`, keyed, placed `top` px below the list's top (position: absolute).
  row: (index: number, top: number) => ComponentChildren;
}

// The ancestor that scrolls the list, else the document's scroller. Named rather than found by
// its computed style: the first drawing may come before the style sheet has loaded.
function scrollerOf(el: HTMLElement, selector: string): HTMLElement {
  return el.closest<HTMLElement>(selector) ?? (document.scrollingElement as HTMLElement);
}

/// [first, end) of the rows in a view `height` px tall whose list starts `top` px below the
/// view's top (negative once scrolled past), with `overscan` rows more at each edge.
export function rowsInView(
  top: number,
  height: number,
  rowHeight: number,
  count: number,
  overscan: number,
): [number, number] {
  const first = Math.min(count, Math.max(0, Math.floor(-top / rowHeight) - overscan));
  const end = Math.min(count, Math.ceil((height - top) / rowHeight) + overscan);
  return [first, Math.max(first, end)];
}

/// The rows of `count` that are in view (with `overscan` more at each edge), the row that holds
/// the focus, and, when `picked` changes, that row scrolled into view (the nearest edge).
export function WindowedList(p: WindowedListProps) {
  const box = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLElement | null>(null);
  // The row that holds the focus stays drawn even when scrolled out of view.
  const focused = useRef(-1);
  const [range, setRange] = useState<[number, number]>([0, Math.min(p.count, 3 * p.overscan)]);
  const props = useRef(p);
  props.current = p;

  // The row still to bring into view: kept until the scroller can scroll (the first drawing
  // may come before the style sheet gave it its height), then tried once.
  const reveal = useRef(-1);

  // The list's top as seen in its scroller's view (negative once scrolled past).
  const topInView = () =>
    box.current!.getBoundingClientRect().top - scroller.current!.getBoundingClientRect().top;
  const measure = () => {
    if (!box.current) return;
    const s = (scroller.current ??= scrollerOf(box.current, props.current.scroller));
    const { count, rowHeight, overscan } = props.current;
    const i = reveal.current;
    if (i >= 0 && i < count && s.scrollHeight > s.clientHeight) {
      reveal.current = -1;
      const rowTop = topInView() + s.scrollTop + i * rowHeight;
      if (rowTop < s.scrollTop) s.scrollTop = rowTop;
      else if (rowTop + rowHeight > s.scrollTop + s.clientHeight)
        s.scrollTop = rowTop + rowHeight - s.clientHeight;
    }
    // What shows is the scroller's part inside the window: before the style sheet applies, the
    // scroller is as tall as the whole list.
    const view = s.getBoundingClientRect();
    const viewTop = Math.max(view.top, 0);
    const viewHeight = Math.max(0, Math.min(view.bottom, window.innerHeight) - viewTop);
    const top = box.current.getBoundingClientRect().top - viewTop;
    const next = rowsInView(top, viewHeight, rowHeight, count, overscan);
    setRange((r) => (r[0] === next[0] && r[1] === next[1] ? r : next));
  };

  useEffect(() => {
    const s = (scroller.current ??= scrollerOf(box.current!, props.current.scroller));
    const target = s === document.scrollingElement ? window : s;
    const resize = new ResizeObserver(() => measure());
    target.addEventListener("scroll", measure, { passive: true });
    resize.observe(s);
    return () => {
      target.removeEventListener("scroll", measure);
      resize.disconnect();
    };
  }, []);
  useLayoutEffect(() => {
    reveal.current = p.picked;
  }, [p.picked]);
  // Whatever above the list changed height, the rows in view are found again at each drawing.
  useLayoutEffect(measure);

  const [first, last] = [Math.min(range[0], p.count), Math.min(range[1], p.count)];
  const indices: number[] = [];
  const kept = focused.current;
  if (kept >= 0 && kept < first) indices.push(kept);
  for (let i = first; i < last; i++) indices.push(i);
  if (kept >= last && kept < p.count) indices.push(kept);
  // The row of a focused element: the list's child holding it, found by its place.
  const indexOf = (e: FocusEvent) => {
    let el = e.target as HTMLElement | null;
    while (el && el.parentElement !== box.current) el = el.parentElement;
    return el ? Math.round(el.offsetTop / p.rowHeight) : -1;
  };
  return (
    <div
      ref={box}
      class={p.class}
      role="list"
      aria-label={p.label}
      style={{ height: `${p.count * p.rowHeight}px` }}
      onFocusIn={(e) => (focused.current = indexOf(e))}
      onFocusOut={(e) => {
        if (!box.current!.contains(e.relatedTarget as Node | null)) focused.current = -1;
      }}
    >
      {indices.map((i) => p.row(i, i * p.rowHeight))}
    </div>
  );
}
