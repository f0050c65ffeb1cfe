// The window's keyboard shortcuts. Dialogs and menus catch Escape before it gets here.
import { useEffect, useRef } from 'react';

export interface ShortcutActions {
  openSettings: () => void;
  escape: () => void;
  manualSync: () => void;
  focusSearch: () => void;
}

// Letters are matched by key or by physical key, so they also work in the Russian layout.
const isLetter = (e: KeyboardEvent, letter: string) => e.key.toLowerCase() === letter || e.code === `Key${letter.toUpperCase()}`;

export function useShortcuts(actions: ShortcutActions): void {
  const ref = useRef(actions);
  useEffect(() => {
    ref.current = actions;
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = e.ctrlKey || e.metaKey;
      if (mod && (e.key === ',' || e.code === 'Comma')) {
        e.preventDefault();
        ref.current.openSettings();
      } else if (e.key === 'Escape') {
        ref.current.escape();
      } else if (mod && isLetter(e, 'r')) {
        e.preventDefault();
        ref.current.manualSync();
      } else if (mod && isLetter(e, 'f')) {
        e.preventDefault();
        ref.current.focusSearch();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
