import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LOAD_ZONE_MARGIN, watchNear } from './nearWatch';

// A stand-in observer that records what it watches and reports what a test tells it to.
class ScriptedObserver {
  static made: ScriptedObserver[] = [];
  watched = new Set<Element>();
  constructor(readonly report: IntersectionObserverCallback, readonly options: IntersectionObserverInit) {
    ScriptedObserver.made.push(this);
  }
  observe(el: Element) { this.watched.add(el); }
  unobserve(el: Element) { this.watched.delete(el); }
  disconnect() { this.watched.clear(); }
  send(...reports: [Element, boolean][]) {
    this.report(reports.map(([target, isIntersecting]) => ({ target, isIntersecting }) as IntersectionObserverEntry),
      this as unknown as IntersectionObserver);
  }
}

function feedWith(count: number): { feed: HTMLElement; frames: HTMLElement[] } {
  const feed = document.createElement('div');
  feed.className = 'conv-body';
  const frames = Array.from({ length: count }, () => feed.appendChild(document.createElement('div')));
  document.body.appendChild(feed);
  return { feed, frames };
}

describe('watchNear', () => {
  beforeEach(() => {
    ScriptedObserver.made = [];
    vi.stubGlobal('IntersectionObserver', ScriptedObserver);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    document.body.replaceChildren();
  });

  it('serves every frame of a feed from one observer on that feed, widened by the load zone', () => {
    const { feed, frames } = feedWith(3);
    const seen = frames.map(() => vi.fn());
    frames.forEach((f, i) => watchNear(f, seen[i]));
    expect(ScriptedObserver.made).toHaveLength(1);
    const [observer] = ScriptedObserver.made;
    expect(observer.options).toEqual({ root: feed, rootMargin: `${LOAD_ZONE_MARGIN}px 0px` });
    observer.send([frames[0], true], [frames[2], false]);
    expect(seen.map((s) => s.mock.calls)).toEqual([[[true]], [], [[false]]]);
  });

  it('takes the last of several reports for one frame in a batch', () => {
    const { frames: [frame] } = feedWith(1);
    const seen = vi.fn();
    watchNear(frame, seen);
    ScriptedObserver.made[0].send([frame, true], [frame, false]);
    expect(seen.mock.calls).toEqual([[false]]);
  });

  it('keeps feeds apart and stops reporting a frame once let go', () => {
    const first = feedWith(1);
    const second = feedWith(1);
    const [a, b] = [vi.fn(), vi.fn()];
    const stop = watchNear(first.frames[0], a);
    watchNear(second.frames[0], b);
    expect(ScriptedObserver.made.map((o) => o.options.root)).toEqual([first.feed, second.feed]);
    stop();
    expect(ScriptedObserver.made[0].watched.size).toBe(0);
    ScriptedObserver.made[0].send([first.frames[0], true]);
    ScriptedObserver.made[1].send([second.frames[0], true]);
    expect(a).not.toHaveBeenCalled();
    expect(b.mock.calls).toEqual([[true]]);
  });

  it('watches a frame outside any feed against the window', () => {
    const loose = document.body.appendChild(document.createElement('div'));
    watchNear(loose, vi.fn());
    expect(ScriptedObserver.made.at(-1)?.options.root).toBeNull();
  });
});
