// A context menu at the pointer, kept inside the window; a press outside or Escape closes it. It takes the
// focus on its first item, moves it with the arrow keys, and gives it back to what had it when it closes.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { restoreFocusAfter } from './focus';

export const MENU_MARGIN = 8;

// Where a menu of this size opens for a pointer at (x, y) in a window of this size.
export function placeMenu(x: number, y: number, width: number, height: number, innerWidth: number, innerHeight: number) {
  let left = x;
  let top = y;
  if (x + width > innerWidth - MENU_MARGIN) left = innerWidth - width - MENU_MARGIN;
  if (y + height > innerHeight - MENU_MARGIN) top = Math.max(MENU_MARGIN, y - height);
  return { left, top };
}

// Where a menu opens for a context-menu gesture on `e.currentTarget`: the pointer, or, for the menu key and
// Shift+F10, which report no pointer position, a point inside the element.
export function menuPoint(e: ReactMouseEvent<HTMLElement>): { x: number; y: number } {
  if (e.clientX !== 0 || e.clientY !== 0) return { x: e.clientX, y: e.clientY };
  const r = e.currentTarget.getBoundingClientRect();
  return { x: r.left + Math.min(24, r.width / 2), y: r.top + r.height / 2 };
}

// The item the arrow, Home and End keys move to from item `at` (-1: none) among `count`; null for other keys.
export function menuStep(key: string, at: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowDown': return at < 0 ? 0 : (at + 1) % count;
    case 'ArrowUp': return at < 0 ? count - 1 : (at - 1 + count) % count;
    case 'Home': return 0;
    case 'End': return count - 1;
    default: return null;
  }
}

// Runs an item's action once the closed menu is off the screen: a confirmation box blocks the page
// while it is open, and a menu still drawn behind it would look as if it were waiting too.
export function afterMenuCloses(action: () => void) {
  requestAnimationFrame(() => setTimeout(action));
}

export interface ContextMenuProps {
  x: number;
  y: number;
  onClose: () => void;
  children?: ReactNode;
}

export function ContextMenu({ x, y, onClose, children }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  useEffect(() => {
    onCloseRef.current = onClose;
  });

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const { left, top } = placeMenu(x, y, el.offsetWidth, el.offsetHeight, window.innerWidth, window.innerHeight);
    el.style.left = `${left}px`;
    el.style.top = `${top}px`;
  }, [x, y]);

  // What had the focus before the menu took it; noted at the first render.
  const [opener] = useState(() => document.activeElement);
  useEffect(() => {
    const menu = ref.current;
    if (!menu?.contains(document.activeElement)) menu?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    // Only the focus the menu held goes back; a press elsewhere keeps what it focused.
    return () => restoreFocusAfter(menu, opener);
  }, [opener]);

  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Tab') {
      onCloseRef.current();
      return;
    }
    const items = [...(ref.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const next = menuStep(e.key, items.indexOf(document.activeElement as HTMLElement), items.length);
    if (next === null) return;
    e.preventDefault();
    items[next].focus();
  };

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onCloseRef.current();
    };
    // Escape closes the menu only, also when it is opened over a dialog.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopImmediatePropagation();
      onCloseRef.current();
    };
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, []);

  return (
    <div ref={ref} className="menu" role="menu" style={{ left: x, top: y }} onKeyDown={onKeyDown}
      onBlur={(e) => {
        // The focus went elsewhere in the page (not to another window): the menu is done.
        if (e.relatedTarget && !e.currentTarget.contains(e.relatedTarget)) onCloseRef.current();
      }}
      onContextMenu={(e) => e.preventDefault()}>
      {children}
    </div>
  );
}

export interface MenuItemProps {
  icon?: ReactNode;
  label: string;
  onClick: () => void;
  shortcut?: string;
  danger?: boolean;
}

export function MenuItem({ icon, label, onClick, shortcut, danger = false }: MenuItemProps) {
  return (
    <button type="button" className={danger ? 'menu-item danger' : 'menu-item'} role="menuitem" tabIndex={-1} onClick={onClick}>
      {icon}
      <span>{label}</span>
      {shortcut && <span className="menu-shortcut">{shortcut}</span>}
    </button>
  );
}

export function MenuSeparator() {
  return <div className="menu-sep" role="separator" />;
}
