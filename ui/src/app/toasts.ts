// The one toast list of the interface: at most four on screen, no duplicates, each removed after a while.
import { createContext, useCallback, useContext, useEffect, useRef, useState } from 'react';

export type ToastKind = 'info' | 'success' | 'error';
export interface Toast {
  id: number;
  text: string;
  kind: ToastKind;
}
export type PushToast = (text: string, kind?: ToastKind) => void;

export const TOAST_LIMIT = 4;
export const TOAST_MS: Record<ToastKind, number> = { error: 6000, success: 3200, info: 3200 };

let nextToastId = 1;

// The list after pushing one toast: unchanged when the same text of the same kind is showing.
export function withToast(list: Toast[], toast: Toast): Toast[] {
  if (list.some((t) => t.kind === toast.kind && t.text === toast.text)) return list;
  return [...list.slice(-(TOAST_LIMIT - 1)), toast];
}

export function useToasts(): { toasts: Toast[]; push: PushToast } {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const live = timers.current;
    return () => live.forEach(clearTimeout);
  }, []);
  const push = useCallback<PushToast>((text, kind = 'info') => {
    const id = nextToastId++;
    setToasts((list) => withToast(list, { id, text, kind }));
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setToasts((list) => list.filter((t) => t.id !== id));
    }, TOAST_MS[kind]);
    timers.current.add(timer);
  }, []);
  return { toasts, push };
}

// Lets any component report through the same list (the attachment chips, dialogs).
export const ToastContext = createContext<PushToast>(() => {});
export const usePushToast = (): PushToast => useContext(ToastContext);
