// The chat menu: mark read, pin, mute, archive and delete; each item closes the menu (before delete's
// confirmation is asked).
import type { ChatDto, ChatFlag } from '../../api/records';
import { afterMenuCloses, ContextMenu, MenuItem, MenuSeparator } from '../../widgets/ContextMenu';
import { ArchiveIcon, BellOffIcon, CheckIcon, PinIcon, TrashIcon } from '../../widgets/icons';

export interface ChatMenuProps {
  chat: ChatDto;
  x: number;
  y: number;
  onClose: () => void;
  onFlag: (id: number, flag: ChatFlag, value: boolean) => void;
  onMarkRead: (id: number) => void;
  onDelete: (id: number) => void;
}

export function ChatMenu({ chat, x, y, onClose, onFlag, onMarkRead, onDelete }: ChatMenuProps) {
  const then = (action: () => void) => () => {
    onClose();
    action();
  };
  return (
    <ContextMenu x={x} y={y} onClose={onClose}>
      <MenuItem icon={<CheckIcon size={14} />} label="Отметить прочитанным" onClick={then(() => onMarkRead(chat.id))} />
      <MenuItem icon={<PinIcon size={14} />} label={chat.isPinned ? 'Открепить' : 'Закрепить'}
        onClick={then(() => onFlag(chat.id, 'pinned', !chat.isPinned))} />
      <MenuItem icon={<BellOffIcon size={14} />} label={chat.isMuted ? 'Включить уведомления' : 'Отключить уведомления'}
        onClick={then(() => onFlag(chat.id, 'muted', !chat.isMuted))} />
      <MenuItem icon={<ArchiveIcon size={14} />} label={chat.isArchived ? 'Вернуть из архива' : 'В архив'}
        onClick={then(() => onFlag(chat.id, 'archived', !chat.isArchived))} />
      <MenuSeparator />
      <MenuItem icon={<TrashIcon size={14} />} label="Удалить чат" danger onClick={then(() => afterMenuCloses(() => onDelete(chat.id)))} />
    </ContextMenu>
  );
}
