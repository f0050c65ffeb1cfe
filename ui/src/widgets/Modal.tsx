// The dialog frame: overlay, head with a close button, body and optional footer; Escape closes only it.
// The keyboard stays inside it while it is open: it takes the focus when it opens (unless a field in it
// took it first), Tab and Shift+Tab go round its own controls while it is the topmost dialog, and the
// focus goes back where it was when it closes. Otherwise Tab walked the page under the overlay and
// Enter pressed what it hides.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import { restoreFocusAfter, wrapTab } from './focus';
import { CloseIcon } from './icons';

const isTopmost = (el: HTMLElement | null) => {
  const dialogs = document.querySelectorAll('.modal');
  return el !== null && dialogs[dialogs.length - 1] === el;
};

export interface ModalProps {
  title: string;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  width?: 'normal' | 'wide' | 'narrow';
  className?: string;
}

export function Modal({ title, onClose, children, footer, width = 'normal', className }: ModalProps) {
  const onCloseRef = useRef(onClose);
  const dialogRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    onCloseRef.current = onClose;
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      // A context menu opened inside the dialog takes this Escape for itself.
      if (document.querySelector('.menu')) return;
      // With a dialog opened over this one, only the topmost (the last in the page) closes.
      const dialogs = document.querySelectorAll('.modal');
      if (dialogs[dialogs.length - 1] !== dialogRef.current) return;
      onCloseRef.current();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
  // Noted at the first render: a field inside that focuses itself does so before any effect runs.
  const [opener] = useState(() => document.activeElement);
  useEffect(() => {
    const dialog = dialogRef.current;
    // A field inside that focused itself (its own autofocus) keeps the focus.
    if (dialog && !dialog.contains(document.activeElement)) dialog.focus();
    // Focus that lands outside the topmost dialog (a click on the page behind is caught by the overlay,
    // but a script or the browser may move it) is brought back; a menu opened over it keeps its own.
    const onFocusIn = (e: FocusEvent) => {
      const target = e.target as Node;
      if (!dialog || !isTopmost(dialog) || dialog.contains(target)) return;
      if (target instanceof Element && target.closest('.menu')) return;
      dialog.focus();
    };
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('focusin', onFocusIn);
      restoreFocusAfter(dialog, opener);
    };
  }, [opener]);
  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'Tab' || e.defaultPrevented || !isTopmost(dialogRef.current)) return;
    const next = wrapTab(dialogRef.current!, document.activeElement, e.shiftKey);
    if (!next) return;
    e.preventDefault();
    next.focus();
  };
  return (
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={dialogRef} className={['modal', width, className].filter(Boolean).join(' ')} role="dialog" aria-modal="true" aria-label={title} tabIndex={-1} onKeyDown={onKeyDown}>
        <div className="modal-head">
          <div className="modal-title">{title}</div>
          <button className="icon-btn modal-close" aria-label="Закрыть" onClick={onClose}>
            <CloseIcon size={14} />
          </button>
        </div>
        <div className="modal-body">{children}</div>
        {footer && <div className="modal-foot">{footer}</div>}
      </div>
    </div>
  );
}
