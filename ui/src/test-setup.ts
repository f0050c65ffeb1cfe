// Unit test set-up: DOM matchers' clean-up, a ResizeObserver that reports a size, a fixed zone.
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

afterEach(() => {
  cleanup();
});

class SizedResizeObserver {
  constructor(private readonly cb: ResizeObserverCallback) {}
  observe(target: Element) {
    setTimeout(() => this.cb([{ target, contentRect: { width: 600, height: 400 } } as unknown as ResizeObserverEntry], this as unknown as ResizeObserver));
  }
  unobserve() {}
  disconnect() {}
}
globalThis.ResizeObserver ??= SizedResizeObserver as unknown as typeof ResizeObserver;
