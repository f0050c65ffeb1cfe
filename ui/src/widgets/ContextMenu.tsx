// A context menu at the pointer, kept inside the window; a press outside or Escape closes it.
import { useEffect, useLayoutEffect, useRef, type ReactNode } from 'react';

export const MENU_MARGIN = 8;

// Where a menu of this size opens for a pointer at (x, y) in a window of this size.
export function placeMenu(x: number, y: number, width: number, height: number, innerWidth: number, innerHeight: number) {
  let left = x;
  let top = y;
  if (x + width > innerWidth - MENU_MARGIN) left = innerWidth - width - MENU_MARGIN;
  if (y + height > innerHeight - MENU_MARGIN) top = Math.max(MENU_MARGIN, y - height);
  return { left, top };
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
    <div ref={ref} className="menu" role="menu" style={{ left: x, top: y }} onContextMenu={(e) => e.preventDefault()}>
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
    <button type="button" className={danger ? 'menu-item danger' : 'menu-item'} role="menuitem" onClick={onClick}>
      {icon}
      <span>{label}</span>
      {shortcut && <span className="menu-shortcut">{shortcut}</span>}
    </button>
  );
}

export function MenuSeparator() {
  return <div className="menu-sep" role="separator" />;
}
