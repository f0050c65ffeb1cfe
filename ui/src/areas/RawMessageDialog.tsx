// The raw-message viewer: a letter's stored header block or whole source, and a button that copies it.
import { useState } from 'react';
import type { RawMessage } from '../api/records';
import { CodeIcon, MailIcon } from '../widgets/icons';
import { Modal } from '../widgets/Modal';
import { copyText } from './copyText';

export interface RawMessageDialogProps {
  raw: RawMessage;
  onClose: () => void;
}

type RawTab = 'headers' | 'raw';

// The most characters drawn at once: a source of many megabytes would stall the page. Copying takes all.
export const RAW_SHOWN_CHARS = 200_000;

const count = (n: number) => n.toLocaleString('ru-RU');

export function RawMessageDialog({ raw, onClose }: RawMessageDialogProps) {
  const [tab, setTab] = useState<RawTab>('headers');
  const text = tab === 'headers' ? raw.headers : raw.raw;
  const cut = text.length > RAW_SHOWN_CHARS;

  const footer = (
    <>
      <button type="button" className="btn btn-ghost" onClick={() => void copyText(text).catch(() => {})}>Скопировать</button>
      <button type="button" className="btn btn-primary" onClick={onClose}>Закрыть</button>
    </>
  );
  return (
    <Modal title="Оригинальное письмо" onClose={onClose} width="wide" footer={footer}>
      <div className="segmented raw-tabs" role="group">
        <button type="button" className={tab === 'headers' ? 'on' : undefined} aria-pressed={tab === 'headers'}
          onClick={() => setTab('headers')}>
          <MailIcon size={13} /> Заголовки
        </button>
        <button type="button" className={tab === 'raw' ? 'on' : undefined} aria-pressed={tab === 'raw'}
          onClick={() => setTab('raw')}>
          <CodeIcon size={13} /> Исходник
        </button>
      </div>
      {raw.messageId && <div className="raw-hint mono">Message-ID: {raw.messageId}</div>}
      <pre className="raw-text mono" aria-label={tab === 'headers' ? 'Заголовки' : 'Исходник'}>
        {cut ? text.slice(0, RAW_SHOWN_CHARS) : text}
      </pre>
      {cut && (
        <div className="field-hint raw-cut">
          Показано начало: {count(RAW_SHOWN_CHARS)} из {count(text.length)} символов. «Скопировать» копирует весь текст.
        </div>
      )}
      <div className="field-hint">Оригинальный MIME не изменяется: этот текст — ровно то, что хранится на сервере.</div>
    </Modal>
  );
}
