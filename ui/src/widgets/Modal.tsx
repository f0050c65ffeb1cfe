// The dialog frame: overlay, head with a close button, body and optional footer; Escape closes only it.
// The keyboard stays inside it while it is open: it takes the focus when it opens (unless a field in it
// took it first), Tab and Shift+Tab go round its own controls, and the focus goes back where it was
// when it closes. Otherwise Tab walked the page under the overlay and Enter pressed what it hides.
import { useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import { CloseIcon } from './icons';

export interface ModalProps {
  title: string;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  width?: 'normal' | 'wide' | 'narrow';
  className?: string;
}

const TABBABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), '
  + 'textarea:not([disabled]), iframe, [tabindex]:not([tabindex="-1"])';

const tabbables = (root: HTMLElement) =>
  [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter((el) => !el.closest('[hidden]') && el.tabIndex >= 0);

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
  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const dialog = dialogRef.current;
    if (dialog && !dialog.contains(document.activeElement)) dialog.focus();
    return () => {
      // Only when the focus is still in this dialog or was dropped with it: a dialog that opened
      // another place for the focus (a chat, a search field) keeps that.
      const now = document.activeElement;
      if (opener?.isConnected && (!now || now === document.body || dialog?.contains(now))) opener.focus();
    };
  }, []);
  // Tab at the last control goes to the first, Shift+Tab at the first (or on the dialog) to the last.
  // A dialog opened over this one handles its own keys first.
  const keepTabInside = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    const dialog = dialogRef.current;
    if (e.key !== 'Tab' || e.defaultPrevented || !dialog) return;
    const list = tabbables(dialog);
    if (list.length === 0) {
      e.preventDefault();
      return;
    }
    const first = list[0];
    const last = list[list.length - 1];
    const at = document.activeElement;
    if (e.shiftKey && (at === first || at === dialog)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && at === last) {
      e.preventDefault();
      first.focus();
    }
  };
  return (
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={dialogRef} className={['modal', width, className].filter(Boolean).join(' ')} role="dialog" aria-modal="true" aria-label={title} tabIndex={-1} onKeyDown={keepTabInside}>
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
