// The right-hand panel about the open chat: correspondent, counts, the files in view and the chat's actions.
import { useMemo, type ReactElement } from 'react';
import type { AttachmentDto, ChatDto, ChatFlag, MessageDto } from '../api/records';
import { formatBytes } from '../format/numbers';
import { Avatar } from '../widgets/Avatar';
import { InfoRow } from '../widgets/InfoRow';
import { ArchiveIcon, BellOffIcon, CloseIcon, FileIcon, InfoIcon, PinIcon, TrashIcon } from '../widgets/icons';

export interface ChatInfoPanelProps {
  chat: ChatDto;
  messages: MessageDto[];
  onClose: () => void;
  onFlag: (flag: ChatFlag, value: boolean) => void;
  onDelete: () => void;
  onOpenAttachment: (attachment: AttachmentDto) => void;
}

export const FILES_SHOWN = 12;

// Every attachment of the messages in view, in message order, inline ones included.
export const filesInView = (messages: MessageDto[]): AttachmentDto[] => messages.flatMap((m) => m.attachments);

// Distinct senders and To addresses of the messages in view (Cc and Bcc are not counted).
export function participantCount(messages: MessageDto[]): number {
  const seen = new Set<string>();
  for (const m of messages) {
    seen.add(m.fromEmail);
    for (const a of m.to) seen.add(a.email);
  }
  return seen.size;
}

export function ChatInfoPanel({ chat, messages, onClose, onFlag, onDelete, onOpenAttachment }: ChatInfoPanelProps) {
  const files = useMemo(() => filesInView(messages), [messages]);
  const participants = useMemo(() => participantCount(messages), [messages]);
  const actions: { flag: ChatFlag; on: boolean; icon: ReactElement; label: string }[] = [
    { flag: 'pinned', on: chat.isPinned, icon: <PinIcon size={14} />, label: chat.isPinned ? 'Открепить' : 'Закрепить' },
    { flag: 'muted', on: chat.isMuted, icon: <BellOffIcon size={14} />,
      label: chat.isMuted ? 'Включить уведомления' : 'Отключить уведомления' },
    { flag: 'archived', on: chat.isArchived, icon: <ArchiveIcon size={14} />,
      label: chat.isArchived ? 'Вернуть из архива' : 'В архив' },
  ];

  return (
    <aside className="info" aria-label="Информация о чате">
      <div className="info-head">
        <InfoIcon size={16} />
        <span>Информация</span>
        <button type="button" className="icon-btn info-close" aria-label="Закрыть панель" title="Закрыть панель"
          onClick={onClose}>
          <CloseIcon size={14} />
        </button>
      </div>
      <div className="info-body">
        <div className="info-hero">
          <Avatar name={chat.title} email={chat.peerEmail || chat.title} />
          <div className="info-hero-name">{chat.title}</div>
          <div className="info-hero-sub">{chat.isGroup ? chat.subtitle : chat.peerEmail}</div>
        </div>
        <section>
          <div className="info-section-title">О чате</div>
          <div className="info-rows">
            <InfoRow label="Писем" value={String(chat.messageCount)} />
            <InfoRow label="Тема" value={chat.subjectKey || '—'} />
            <InfoRow label="Участники" value={String(participants)} />
          </div>
        </section>
        {files.length > 0 && (
          <section>
            <div className="info-section-title">Файлы ({files.length})</div>
            <div className="info-files">
              {files.slice(0, FILES_SHOWN).map((a) => (
                <button key={a.id} type="button" className="info-file" title={`Сохранить «${a.filename}»`}
                  onClick={() => onOpenAttachment(a)}>
                  <span className="info-file-icon"><FileIcon size={14} /></span>
                  <span className="info-file-name">{a.filename}</span>
                  <span className="info-file-size">{formatBytes(a.sizeBytes)}</span>
                </button>
              ))}
            </div>
          </section>
        )}
        <section>
          <div className="info-section-title">Действия</div>
          <div className="info-actions">
            {actions.map((a) => (
              <button key={a.flag} type="button" className="btn btn-ghost info-action" onClick={() => onFlag(a.flag, !a.on)}>
                {a.icon}
                {a.label}
              </button>
            ))}
            <button type="button" className="btn btn-ghost info-action danger" onClick={onDelete}>
              <TrashIcon size={14} />
              Удалить чат
            </button>
          </div>
        </section>
      </div>
    </aside>
  );
}
