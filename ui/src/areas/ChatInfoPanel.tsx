// The right-hand panel about the open chat: correspondent, flags, files.
import type { AttachmentDto, ChatDto, ChatFlag, MessageDto } from '../api/records';

export interface ChatInfoPanelProps {
  chat: ChatDto;
  messages: MessageDto[];
  onClose: () => void;
  onFlag: (flag: ChatFlag, value: boolean) => void;
  onDelete: () => void;
  onOpenAttachment: (attachment: AttachmentDto) => void;
}

export function ChatInfoPanel({ chat }: ChatInfoPanelProps) {
  return (
    <aside className="info" aria-label="Информация о чате">
      <div className="info-head">{chat.title}</div>
    </aside>
  );
}
