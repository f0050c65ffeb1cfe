// Unit test set-up: clean-up after each test, waiting limits, a ResizeObserver that reports a size.
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// findBy and waitFor give a busy machine a few seconds; they return as soon as the condition holds.
configure({ asyncUtilTimeout: 5000 });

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
