// Subscribes to a shell event for as long as an effect lives, even when it is cleaned up before the
// subscription answers (React runs effects twice in development); a stale handler never fires.
import { useEffect, useRef } from 'react';
import type { Unlisten } from '../api/events';

export function useShellEvent<T extends unknown[]>(
  subscribe: (cb: (...args: T) => void) => Promise<Unlisten>,
  handler: (...args: T) => void,
): void {
  const handlerRef = useRef(handler);
  useEffect(() => {
    handlerRef.current = handler;
  });
  useEffect(() => {
    let live = true;
    let unlisten: Unlisten | null = null;
    subscribe((...args) => {
      if (live) handlerRef.current(...args);
    }).then(
      (u) => {
        if (live) unlisten = u;
        else void u();
      },
      () => {},
    );
    return () => {
      live = false;
      if (unlisten) void unlisten();
    };
  }, [subscribe]);
}
