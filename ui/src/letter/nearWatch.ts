// Tells letter frames whether they lie near the visible part of their feed: one IntersectionObserver
// per scroll area serves every frame in it (a feed of 200 messages opened 40 observers before).
export const LOAD_ZONE_MARGIN = 800;

type NearListener = (near: boolean) => void;

interface Watcher {
  observer: IntersectionObserver;
  listeners: Map<Element, NearListener>;
}

const byRoot = new WeakMap<Element, Watcher>();
let viewportWatcher: Watcher | null = null;

function watcherFor(root: Element | null): Watcher {
  const known = root ? byRoot.get(root) : viewportWatcher;
  if (known) return known;
  const listeners = new Map<Element, NearListener>();
  const observer = new IntersectionObserver((entries) => {
    // Only the last report of each element counts when one batch holds several.
    const latest = new Map<Element, boolean>();
    for (const entry of entries) latest.set(entry.target, entry.isIntersecting);
    for (const [el, near] of latest) listeners.get(el)?.(near);
  }, { root, rootMargin: `${LOAD_ZONE_MARGIN}px 0px` });
  const watcher = { observer, listeners };
  if (root) byRoot.set(root, watcher);
  else viewportWatcher = watcher;
  return watcher;
}

// Reports `el`'s nearness to `listener` until the returned function is called. The scroll area is the
// element's enclosing `.conv-body`, else the window.
export function watchNear(el: Element, listener: NearListener): () => void {
  const watcher = watcherFor(el.closest('.conv-body'));
  watcher.listeners.set(el, listener);
  watcher.observer.observe(el);
  return () => {
    watcher.listeners.delete(el);
    watcher.observer.unobserve(el);
  };
}
