// Dragging a resizer: pointer capture keeps the drag when the pointer leaves the window; a release,
// a cancel, a lost capture or the window losing focus ends it, and the end stores the settings once.
import { useCallback, useEffect, useRef, type PointerEvent as ReactPointerEvent } from 'react';
import { dragWidth, type ResizeSide } from './columns';

interface Drag {
  side: ResizeSide;
  startX: number;
  startWidth: number;
  pointerId: number;
  target: Element;
}

export function useColumnResize(
  widthOf: (side: ResizeSide) => number,
  setWidth: (side: ResizeSide, width: number) => void,
  onEnd: () => void,
): (side: ResizeSide) => (e: ReactPointerEvent<HTMLElement>) => void {
  const drag = useRef<Drag | null>(null);
  const latest = useRef({ widthOf, setWidth, onEnd });
  useEffect(() => {
    latest.current = { widthOf, setWidth, onEnd };
  });

  useEffect(() => {
    const move = (e: PointerEvent) => {
      const d = drag.current;
      if (!d || e.pointerId !== d.pointerId) return;
      latest.current.setWidth(d.side, dragWidth(d.side, d.startWidth, e.clientX - d.startX));
    };
    const end = () => {
      const d = drag.current;
      if (!d) return;
      drag.current = null;
      document.body.style.cursor = '';
      if (d.target.hasPointerCapture?.(d.pointerId)) d.target.releasePointerCapture(d.pointerId);
      latest.current.onEnd();
    };
    const endIfOurs = (e: PointerEvent) => {
      if (drag.current && e.pointerId === drag.current.pointerId) end();
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', endIfOurs);
    window.addEventListener('pointercancel', endIfOurs);
    window.addEventListener('lostpointercapture', endIfOurs, true);
    window.addEventListener('blur', end);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', endIfOurs);
      window.removeEventListener('pointercancel', endIfOurs);
      window.removeEventListener('lostpointercapture', endIfOurs, true);
      window.removeEventListener('blur', end);
      if (drag.current) document.body.style.cursor = '';
    };
  }, []);

  return useCallback(
    (side: ResizeSide) => (e: ReactPointerEvent<HTMLElement>) => {
      if (e.button !== 0) return;
      e.preventDefault();
      const target = e.currentTarget;
      drag.current = { side, startX: e.clientX, startWidth: latest.current.widthOf(side), pointerId: e.pointerId, target };
      target.setPointerCapture?.(e.pointerId);
      document.body.style.cursor = 'col-resize';
    },
    [],
  );
}
