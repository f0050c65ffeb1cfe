// The narrow left rail: brand, all accounts, one tile per account, add, search, archive and settings.
import type { AccountDto } from '../api/records';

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

export function AccountRail({ accounts, activeAccountId, onSelectAccount }: AccountRailProps) {
  return (
    <nav className="rail" aria-label="Аккаунты">
      <div className="rail-brand" title="WrenPost">W</div>
      <div className="rail-accounts">
        <button className={`rail-item${activeAccountId === null ? ' active' : ''}`} aria-label="Все аккаунты"
          onClick={() => onSelectAccount(null)}>*</button>
        {accounts.map((a) => (
          <button key={a.id} className={`rail-item${activeAccountId === a.id ? ' active' : ''}`} aria-label={a.displayName}
            onClick={() => onSelectAccount(a.id)}>{a.displayName.slice(0, 1)}</button>
        ))}
      </div>
    </nav>
  );
}
