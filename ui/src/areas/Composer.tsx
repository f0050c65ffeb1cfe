// The message input under the feed. Each chat keeps its own text and files: switching chats never
// sends one chat's draft to another, and a failed send or a late file pick returns to its own chat.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { MessageDto } from '../api/records';
import { readPick } from '../conversation/attachFiles';
import type { OutgoingFile } from '../conversation/outgoing';
import { CloseIcon, PaperclipIcon, SendIcon } from '../widgets/icons';

export const MAX_INPUT_HEIGHT = 180;

export interface ComposerProps {
  chatKey: number | null;
  replyTo: MessageDto | null;
  onCancelReply: () => void;
  onSend: (text: string, files: OutgoingFile[]) => Promise<void>;
  hint?: string;
}

interface Draft {
  text: string;
  files: OutgoingFile[];
  notice: string | null;
  sending: boolean;
}

const EMPTY: Draft = { text: '', files: [], notice: null, sending: false };

export function Composer({ chatKey, replyTo, onCancelReply, onSend, hint }: ComposerProps) {
  const [drafts, setDrafts] = useState<Map<number | null, Draft>>(() => new Map());
  // The drafts as last changed, ahead of the next render: a pick or a send that ends reads them here.
  const draftsRef = useRef(drafts);
  const draft = drafts.get(chatKey) ?? EMPTY;
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  // Picks run one after another, so two of them never pass the total limit together.
  const picks = useRef<Promise<void>>(Promise.resolve());

  const update = useCallback((key: number | null, change: (d: Draft) => Draft) => {
    const next = new Map(draftsRef.current).set(key, change(draftsRef.current.get(key) ?? EMPTY));
    draftsRef.current = next;
    setDrafts(next);
  }, []);

  // The field grows with its text. Measuring lays the page out, so it happens only when the text
  // shown changes: another chat with the same (mostly empty) draft keeps the height it has.
  useLayoutEffect(() => {
    const el = inputRef.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, MAX_INPUT_HEIGHT)}px`;
    el.style.overflowY = el.scrollHeight > MAX_INPUT_HEIGHT ? 'auto' : 'hidden';
  }, [draft.text]);

  useEffect(() => {
    if (replyTo) inputRef.current?.focus();
  }, [replyTo]);

  const addFiles = (list: FileList | File[] | null) => {
    const files = [...(list ?? [])];
    if (files.length === 0) return;
    const key = chatKey;
    picks.current = picks.current.then(async () => {
      const before = draftsRef.current.get(key) ?? EMPTY;
      const attached = before.files.reduce((sum, f) => sum + f.sizeBytes, 0);
      const { added, notice } = await readPick(files, attached);
      update(key, (d) => ({ ...d, files: [...d.files, ...added], notice }));
    });
  };

  const send = async () => {
    const key = chatKey;
    const { text, files, sending } = draftsRef.current.get(key) ?? EMPTY;
    if (sending || (text.trim() === '' && files.length === 0)) return;
    update(key, () => ({ text: '', files: [], notice: null, sending: true }));
    try {
      await onSend(text.trim(), files);
      update(key, (d) => ({ ...d, sending: false }));
    } catch {
      update(key, (d) => ({
        ...d,
        text: d.text === '' ? text : d.text,
        files: d.files.length === 0 ? files : d.files,
        sending: false,
      }));
    }
  };

  const canSend = !draft.sending && (draft.text.trim() !== '' || draft.files.length > 0);
  return (
    <div className="composer"
      onDragOver={(e) => {
        e.preventDefault();
        e.dataTransfer.dropEffect = 'copy';
      }}
      onDrop={(e) => {
        e.preventDefault();
        addFiles(e.dataTransfer.files);
      }}>
      {replyTo && (
        <div className="composer-reply">
          <div className="composer-reply-text">
            <div className="composer-reply-who">Ответ {replyTo.fromName || replyTo.fromEmail}</div>
            <div className="composer-reply-quote">{replyTo.text.slice(0, 120)}</div>
          </div>
          <button type="button" className="icon-btn composer-reply-cancel" aria-label="Отменить ответ" onClick={onCancelReply}>
            <CloseIcon size={12} />
          </button>
        </div>
      )}
      {draft.files.length > 0 && (
        <div className="composer-attachments">
          {draft.files.map((f, i) => (
            <span key={`${i}-${f.filename}`} className="composer-file">
              <span className="composer-file-name">{f.filename}</span>
              <button type="button" aria-label={`Убрать ${f.filename}`}
                onClick={() => update(chatKey, (d) => ({ ...d, files: d.files.filter((_, j) => j !== i) }))}>
                <CloseIcon size={10} />
              </button>
            </span>
          ))}
        </div>
      )}
      {draft.notice && <div className="composer-notice" role="alert">{draft.notice}</div>}
      <div className="composer-inner">
        <button type="button" className="icon-btn composer-attach" title="Прикрепить файл" aria-label="Прикрепить файл"
          onClick={() => fileRef.current?.click()}>
          <PaperclipIcon size={16} />
        </button>
        <input ref={fileRef} type="file" multiple hidden
          onChange={(e) => {
            addFiles(e.target.files);
            e.target.value = '';
          }} />
        <textarea ref={inputRef} rows={1} placeholder={hint ?? 'Сообщение'} aria-label={hint ?? 'Сообщение'}
          value={draft.text}
          onChange={(e) => {
            const text = e.target.value;
            update(chatKey, (d) => ({ ...d, text }));
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void send();
            }
          }} />
        <button type="button" className="send-btn" title="Отправить (Enter)" aria-label="Отправить" disabled={!canSend}
          onClick={() => void send()}>
          <SendIcon size={16} />
        </button>
      </div>
    </div>
  );
}
