// Follows the height of every message in the feed. A message changes height when it first comes near
// the view (until then the browser skips its layout and counts an estimate) and when its letter
// grows; the feed then stays pinned to the bottom, keeps a held message (a search hit) where it was
// put, or, with the reader scrolled away, moves by what changed above the view so the messages on
// screen stay where they were (WebKitGTK has no scroll anchoring to do this for us). The same holds
// when the feed's own height changes.
import { useLayoutEffect, useRef, type RefObject } from 'react';
import type { FrameResizeDetail } from './MailFrame';

export const REPIN_MS = 300;

// A message kept at `top` (its distance from the window's top) until the reader scrolls.
export interface HeldMessage {
  el: Element;
  top: number;
}

export function useMessageResizes(
  bodyRef: RefObject<HTMLDivElement | null>,
  hasBody: boolean,
  messagesKey: unknown,
  userAway: RefObject<boolean>,
  held: RefObject<HeldMessage | null>,
  pinToBottom: () => void,
) {
  const observer = useRef<ResizeObserver | null>(null);
  const heights = useRef(new Map<Element, number>());

  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    const seen = heights.current;
    // `above`: how much of the change lies above the view.
    const follow = (above: number) => {
      const hold = held.current;
      if (!userAway.current) pinToBottom();
      else if (hold && hold.el.isConnected) body.scrollTop += hold.el.getBoundingClientRect().top - hold.top;
      else if (above !== 0) body.scrollTop += above;
    };
    // A letter reports its growth at once, so a reader scrolled away keeps the letters on screen in
    // the same task; at the bottom the feed is pinned again once the letters have stopped growing
    // for a moment, not after every step of a letter that grows in several. Its message's new height
    // is noted so the observer does not count it again.
    let repin: ReturnType<typeof setTimeout> | undefined;
    const onFrame = (e: Event) => {
      const { delta, top } = (e as CustomEvent<FrameResizeDetail>).detail;
      const msg = (e.target as Element).closest('.msg');
      if (msg && seen.has(msg)) seen.set(msg, msg.getBoundingClientRect().height);
      if (!delta) return;
      if (userAway.current) {
        follow(top < body.getBoundingClientRect().top ? delta : 0);
        return;
      }
      clearTimeout(repin);
      repin = setTimeout(() => {
        if (!userAway.current) pinToBottom();
      }, REPIN_MS);
    };
    body.addEventListener('email-frame-resize', onFrame);
    const stopFrames = () => {
      body.removeEventListener('email-frame-resize', onFrame);
      clearTimeout(repin);
    };
    if (typeof ResizeObserver === 'undefined') return stopFrames;
    const watch = new ResizeObserver((entries) => {
      const viewTop = body.getBoundingClientRect().top;
      let changed = false;
      let above = 0;
      for (const entry of entries) {
        const height = entry.borderBoxSize?.[0]?.blockSize ?? entry.target.getBoundingClientRect().height;
        const before = seen.get(entry.target);
        seen.set(entry.target, height);
        if (before === undefined || Math.abs(height - before) < 0.5) continue;
        changed = true;
        if (entry.target.getBoundingClientRect().top < viewTop) above += height - before;
      }
      if (changed) follow(above);
    });
    // The feed itself gets shorter when the composer under it grows (a reply banner, files, more
    // lines): a reader at the bottom stays there instead of losing the newest message under it.
    watch.observe(body);
    observer.current = watch;
    return () => {
      stopFrames();
      watch.disconnect();
      observer.current = null;
      seen.clear();
    };
  }, [bodyRef, hasBody, userAway, held, pinToBottom]);

  // New messages are watched from the height they have now, so a change between this commit and
  // the observer's first report is not lost; messages gone from the feed are let go.
  useLayoutEffect(() => {
    const watch = observer.current;
    const body = bodyRef.current;
    if (!watch || !body) return;
    for (const el of heights.current.keys()) {
      if (el.isConnected) continue;
      watch.unobserve(el);
      heights.current.delete(el);
    }
    for (const el of body.querySelectorAll('.msg')) {
      if (heights.current.has(el)) continue;
      heights.current.set(el, el.getBoundingClientRect().height);
      watch.observe(el, { box: 'border-box' });
    }
  }, [bodyRef, hasBody, messagesKey]);
}
