import { act, render } from '@testing-library/react';
import { useRef } from 'react';
import { describe, expect, it } from 'vitest';
import { BlockWindow } from './BlockWindow';

const BLOCK = 100;

function List({ count, first = 3 }: { count: number; first?: number }) {
  const ref = useRef<HTMLDivElement>(null);
  const blocks = Array.from({ length: count }, (_, i) => i);
  return (
    <div ref={ref} data-testid="list">
      <BlockWindow scrollRef={ref} blockHeight={BLOCK} blocks={blocks} firstBlocks={first}>
        {(b, i) => <p key={i}>{`${b}`}</p>}
      </BlockWindow>
    </div>
  );
}

const drawn = (c: HTMLElement) => [...c.querySelectorAll('p')].map((p) => Number(p.textContent));
const spacer = (c: HTMLElement) => (c.querySelector('[data-testid="list"] > div') as HTMLElement).style;

function scroll(list: HTMLElement, top: number, height: number) {
  // jsdom lays nothing out: the list's position and height are given.
  Object.defineProperty(list, 'clientHeight', { configurable: true, value: height });
  Object.defineProperty(list, 'scrollTop', { configurable: true, value: top });
  act(() => {
    list.dispatchEvent(new Event('scroll'));
  });
}

describe('BlockWindow', () => {
  it('draws its first blocks until the list is scrolled, then those in view and a margin around them', () => {
    const { container, getByTestId } = render(<List count={50} />);
    expect(drawn(container)).toEqual([0, 1, 2]);
    expect(spacer(container).height).toBe('5000px');
    // 200 px beyond each edge: blocks 8 to 16 cover 1000 - 200 .. 1000 + 450 + 200.
    scroll(getByTestId('list'), 1000, 450);
    expect(drawn(container)).toEqual([8, 9, 10, 11, 12, 13, 14, 15, 16]);
    expect(spacer(container).paddingTop).toBe('800px');
    scroll(getByTestId('list'), 0, 450);
    expect(drawn(container)).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(spacer(container).paddingTop).toBe('0px');
  });

  it.each([
    ['a list shorter than its first blocks', 2, 0, [0, 1]],
    ['a list that got shorter than the scroll position: its last blocks', 10, 4000, [1, 2, 3, 4, 5, 6, 7, 8, 9]],
  ])('%s', (_what, count, top, want) => {
    const { container, getByTestId, rerender } = render(<List count={50} />);
    if (top > 0) scroll(getByTestId('list'), top, 450);
    rerender(<List count={count} />);
    expect(drawn(container)).toEqual(want);
  });
});
