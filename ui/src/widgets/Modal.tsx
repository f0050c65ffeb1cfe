// The dialog frame: overlay, head with a close button, body and optional footer; Escape closes only it.
import { useEffect, useRef, type ReactNode } from 'react';
import { CloseIcon } from './icons';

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
  return (
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={dialogRef} className={['modal', width, className].filter(Boolean).join(' ')} role="dialog" aria-modal="true" aria-label={title}>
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
