// The narrow left rail: brand, all accounts, one tile per account, add, search, archive and settings.
import { useState, type MouseEvent } from 'react';
import type { AccountDto } from '../api/records';
import { Avatar } from '../widgets/Avatar';
import { afterMenuCloses, ContextMenu, MenuItem, MenuSeparator, menuPoint } from '../widgets/ContextMenu';
import { ArchiveIcon, MailIcon, PlusIcon, SearchIcon, SettingsIcon, SyncIcon, TrashIcon } from '../widgets/icons';
import { UnreadBadge } from '../widgets/UnreadBadge';

export interface AccountRailProps {
  accounts: AccountDto[];
  activeAccountId: number | null;
  archiveView: boolean;
  onSelectAccount: (id: number | null) => void;
  onAddAccount: () => void;
  onSettings: () => void;
  onSearch: () => void;
  onToggleArchive: () => void;
  onSyncAccount: (id: number) => void;
  onDeleteAccount: (account: AccountDto) => void;
}

interface AccountMenu {
  x: number;
  y: number;
  account: AccountDto;
}

// The sync dot shows only while something is going on or went wrong.
const DOT_STATES: Partial<Record<AccountDto['syncState'], string>> = { syncing: 'syncing', error: 'error' };

export function AccountRail({
  accounts, activeAccountId, archiveView, onSelectAccount, onAddAccount, onSettings, onSearch, onToggleArchive,
  onSyncAccount, onDeleteAccount,
}: AccountRailProps) {
  const [menu, setMenu] = useState<AccountMenu | null>(null);
  const unreadSum = accounts.reduce((sum, a) => sum + Math.max(0, a.unreadCount), 0);

  const openMenu = (e: MouseEvent<HTMLElement>, account: AccountDto) => {
    e.preventDefault();
    setMenu({ ...menuPoint(e), account });
  };

  return (
    <nav className="rail" aria-label="Аккаунты">
      <div className="rail-brand" title="WrenPost">W</div>
      <div className="rail-accounts">
        <button type="button" className={activeAccountId === null ? 'rail-item active' : 'rail-item'}
          title="Все аккаунты" aria-label="Все аккаунты" onClick={() => onSelectAccount(null)}>
          <MailIcon size={17} />
          {activeAccountId !== null && <UnreadBadge count={unreadSum} />}
        </button>
        {accounts.map((a) => {
          const dot = DOT_STATES[a.syncState];
          return (
            <button key={a.id} type="button" className={activeAccountId === a.id ? 'rail-item active' : 'rail-item'}
              title={`${a.displayName} — ${a.email}\nПравый клик: синхронизировать или удалить`}
              aria-label={a.displayName} onClick={() => onSelectAccount(a.id)} onContextMenu={(e) => openMenu(e, a)}>
              <Avatar name={a.displayName} email={a.email} size={30} className="sm" />
              <UnreadBadge count={a.unreadCount} />
              {dot && <span className={`rail-dot ${dot}`} data-state={dot} />}
            </button>
          );
        })}
        <button type="button" className="rail-item rail-add" title="Добавить аккаунт" aria-label="Добавить аккаунт"
          onClick={onAddAccount}>
          <PlusIcon size={17} />
        </button>
      </div>
      <div className="rail-bottom">
        <button type="button" className="icon-btn" title="Поиск (Ctrl+F)" aria-label="Поиск" onClick={onSearch}>
          <SearchIcon size={16} />
        </button>
        <button type="button" className={archiveView ? 'icon-btn active' : 'icon-btn'}
          title={archiveView ? 'Выйти из архива' : 'Архив'} aria-label="Архив" aria-pressed={archiveView}
          onClick={onToggleArchive}>
          <ArchiveIcon size={16} />
        </button>
        <button type="button" className="icon-btn" title="Настройки (Ctrl+,)" aria-label="Настройки" onClick={onSettings}>
          <SettingsIcon size={16} />
        </button>
      </div>
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)}>
          <MenuItem icon={<SyncIcon size={14} />} label="Синхронизировать"
            onClick={() => {
              setMenu(null);
              onSyncAccount(menu.account.id);
            }} />
          <MenuSeparator />
          <MenuItem icon={<TrashIcon size={14} />} label="Удалить аккаунт" danger
            onClick={() => {
              setMenu(null);
              const { account } = menu;
              afterMenuCloses(() => onDeleteAccount(account));
            }} />
        </ContextMenu>
      )}
    </nav>
  );
}
