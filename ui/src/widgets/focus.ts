// Keyboard focus helpers shared by dialogs and menus.

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), '
  + 'textarea:not([disabled]), iframe, [tabindex]:not([tabindex="-1"])';

// The elements of `root` that Tab reaches, in document order; hidden ones are left out (where the
// browser can tell: a page without layout counts every element as shown).
export function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest('[hidden]') && (el.checkVisibility?.() ?? true));
}

// The element `to` go to when Tab (or Shift+Tab, `back`) is pressed on `from` inside `root`, so that focus
// wraps from the last element to the first and back; null when the browser's own move stays inside.
export function wrapTab(root: HTMLElement, from: Element | null, back: boolean): HTMLElement | null {
  const list = tabbables(root);
  if (list.length === 0) return root;
  const first = list[0];
  const last = list[list.length - 1];
  const inside = from instanceof Node && root.contains(from) && from !== root;
  if (!inside) return back ? last : first;
  if (back && from === first) return last;
  if (!back && from === last) return first;
  return null;
}

// Once `gone` has left the page, gives the focus back to `el` if nothing holds it then (the focus was inside
// what left) and `el` is still in the page. Checked a step later, so that a component that is only taken
// down and set up again (as React's strict mode does) keeps the focus where it is.
export function restoreFocusAfter(gone: Element | null, el: Element | null) {
  queueMicrotask(() => {
    if (gone?.isConnected) return;
    const now = document.activeElement;
    if (now && now !== document.body && now.isConnected) return;
    if (el instanceof HTMLElement && el.isConnected) el.focus();
  });
}
