// The chat list's windowing: its items are blocks of rows of one fixed height, so the blocks in view
// follow from the list's scroll position alone; only those, and what lies within a margin around
// them, are drawn, after a spacer as tall as the blocks above.
import { useEffect, useState, type ReactNode, type RefObject } from 'react';

// Drawn beyond the list's edges, so a slow scroll finds the next rows ready.
const MARGIN_PX = 200;

interface Span {
  start: number;
  end: number;
}

export interface BlockWindowProps<T> {
  // The scrolling element the blocks are drawn in.
  scrollRef: RefObject<HTMLElement | null>;
  blockHeight: number;
  blocks: readonly T[];
  // Until the list is first scrolled it keeps to its first blocks: they are drawn before the list has
  // a measured height, and are as many as a list as tall as the screen needs.
  firstBlocks: number;
  children: (block: T, index: number) => ReactNode;
}

export function BlockWindow<T>({ scrollRef, blockHeight, blocks, firstBlocks, children }: BlockWindowProps<T>) {
  const [span, setSpan] = useState<Span | null>(null);
  // An effect rather than a layout effect: the scrolling element holds this list, and its ref is set
  // only after the list's own layout effects.
  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return undefined;
    const measure = () => {
      const start = Math.floor(Math.max(0, el.scrollTop - MARGIN_PX) / blockHeight);
      const end = Math.ceil((el.scrollTop + el.clientHeight + MARGIN_PX) / blockHeight);
      setSpan((s) => (s && s.start === start && s.end === end ? s : { start, end }));
    };
    // A list drawn again over a scrolled element (after a search, say) starts where that element is.
    let scrolled = el.scrollTop > 0;
    if (scrolled) measure();
    const onScroll = () => {
      scrolled = true;
      measure();
    };
    // Once it follows the scroll position, a list grown taller (a larger window) needs more blocks.
    const resizes = new ResizeObserver(() => scrolled && measure());
    el.addEventListener('scroll', onScroll, { passive: true });
    resizes.observe(el);
    return () => {
      el.removeEventListener('scroll', onScroll);
      resizes.disconnect();
    };
  }, [scrollRef, blockHeight]);

  const count = blocks.length;
  // A list that got shorter shows its last blocks until the browser has moved its scroll position.
  const shown = span ?? { start: 0, end: firstBlocks };
  const end = Math.min(count, shown.end);
  const start = Math.max(0, Math.min(shown.start, end - (shown.end - shown.start)));
  return (
    <div style={{ height: count * blockHeight, paddingTop: start * blockHeight, boxSizing: 'border-box' }}>
      {blocks.slice(start, end).map((block, i) => children(block, start + i))}
    </div>
  );
}
