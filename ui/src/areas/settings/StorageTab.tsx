// The data tab: what the store holds, rebuilding the chats and wiping all local data.
import { useState } from 'react';
import { errorText } from '../../api/invoke';
import type { MailApi } from '../../api/mailApi';
import type { StorageStats } from '../../api/records';
import { formatBytes } from '../../format/numbers';
import { InfoRow } from '../../widgets/InfoRow';
import { SettingsGroup } from './SettingRow';

export interface StorageTabProps {
  mail: MailApi;
  stats: StorageStats | null;
  onStats: (stats: StorageStats) => void;
  onDataChanged: () => Promise<void>;
}

export const WIPE_WARNING = 'Удаление локальных данных необратимо: письма останутся на почтовом сервере, но локальная '
  + 'история, черновики и сохранённые пароли аккаунтов исчезнут. Настройки программы сохранятся.';

export function StorageTab({ mail, stats, onStats, onDataChanged }: StorageTabProps) {
  const [rebuilding, setRebuilding] = useState(false);
  const [wiping, setWiping] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  // Fresh counts after a data operation; the operation itself has already succeeded.
  const refreshStats = () => mail.storageStats().then(onStats, () => {});

  const rebuild = async () => {
    setFailure(null);
    setRebuilding(true);
    try {
      let chats: number;
      try {
        chats = await mail.rebuildChats();
      } catch (e) {
        setFailure(`Не удалось пересобрать чаты: ${errorText(e)}`);
        return;
      }
      await refreshStats();
      await onDataChanged();
      window.alert(`Готово: чатов после пересборки — ${chats}.`);
    } finally {
      setRebuilding(false);
    }
  };

  const wipe = async () => {
    if (!window.confirm('Удалить все локальные данные? Письма на сервере не пострадают.')) return;
    setFailure(null);
    setWiping(true);
    try {
      try {
        await mail.wipeAll();
      } catch (e) {
        setFailure(`Не удалось удалить данные: ${errorText(e)}`);
        return;
      }
      await refreshStats();
      await onDataChanged();
    } finally {
      setWiping(false);
    }
  };

  const busy = rebuilding || wiping;
  return (
    <>
      <SettingsGroup title="Локальные данные">
        {stats && (
          <div className="info-rows">
            <InfoRow label="Писем" value={String(stats.messages)} />
            <InfoRow label="Чатов" value={String(stats.chats)} />
            <InfoRow label="Вложений" value={String(stats.attachments)} />
            <InfoRow label="На диске" value={formatBytes(stats.dbBytes)} />
          </div>
        )}
        <div className="field-hint">
          Вся переписка хранится в одном файле SQLite на этом компьютере. Резервная копия — копия папки данных приложения.
        </div>
      </SettingsGroup>
      {failure && <div className="alert error" role="alert">{failure}</div>}
      <SettingsGroup title="Группировка переписки">
        <div className="field-hint">
          Пересобирает чаты по актуальным правилам: рассылки одного отправителя объединяются в один чат, даже если тема
          каждого письма разная. Письма не меняются — только распределение по чатам.
        </div>
        <div>
          <button type="button" className="btn btn-ghost" disabled={busy} aria-busy={rebuilding}
            onClick={() => void rebuild()}>
            {rebuilding ? 'Пересобираем чаты…' : 'Пересобрать чаты'}
          </button>
        </div>
      </SettingsGroup>
      <SettingsGroup title="Удаление">
        <div className="alert error">{WIPE_WARNING}</div>
        <div>
          <button type="button" className="btn btn-danger" disabled={busy} aria-busy={wiping} onClick={() => void wipe()}>
            Удалить все локальные данные
          </button>
        </div>
      </SettingsGroup>
    </>
  );
}
