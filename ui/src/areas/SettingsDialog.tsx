// The settings dialog: edits a private copy of the settings, handed back whole on "Сохранить".
import { useEffect, useState } from 'react';
import type { MailApi } from '../api/mailApi';
import type { Density, Settings, StorageStats, Theme } from '../api/records';
import { pluralRu } from '../format/numbers';
import { Segmented, Select, Switch, type Option } from '../widgets/controls';
import { CheckIcon } from '../widgets/icons';
import { InfoRow } from '../widgets/InfoRow';
import { Modal } from '../widgets/Modal';
import { SettingRow, SettingsGroup } from './settings/SettingRow';
import { StorageTab } from './settings/StorageTab';

export interface SettingsDialogProps {
  mail: MailApi;
  settings: Settings;
  onClose: () => void;
  onSave: (settings: Settings) => void | Promise<void>;
  onDataChanged: () => Promise<void>;
}

type Tab = 'general' | 'notifications' | 'storage' | 'about';

const TABS: Option<Tab>[] = [
  { value: 'general', label: 'Общие' },
  { value: 'notifications', label: 'Уведомления' },
  { value: 'storage', label: 'Данные' },
  { value: 'about', label: 'О программе' },
];

const THEMES: Option<Theme>[] = [
  { value: 'system', label: 'Системная' },
  { value: 'light', label: 'Светлая' },
  { value: 'dark', label: 'Тёмная' },
];

const DENSITIES: Option<Density>[] = [
  { value: 'compact', label: 'Компактно' },
  { value: 'comfortable', label: 'Свободно' },
];

const POLL_INTERVALS: Option<string>[] = [
  { value: '30', label: '30 секунд' },
  { value: '60', label: '1 минута' },
  { value: '180', label: '3 минуты' },
  { value: '600', label: '10 минут' },
];

// A stored interval that is none of the choices is shown as it is instead of as the first choice.
function pollOptions(current: number): Option<string>[] {
  if (POLL_INTERVALS.some((o) => o.value === String(current))) return POLL_INTERVALS;
  return [...POLL_INTERVALS, { value: String(current), label: `${current} ${pluralRu(current, 'секунда', 'секунды', 'секунд')}` }];
}

export const ENGINE_STACK = 'GTK 3 · C++20 · SQLite FTS5';
export const INTERFACE_STACK = 'React 19 · TypeScript';

export function SettingsDialog({ mail, settings, onClose, onSave, onDataChanged }: SettingsDialogProps) {
  const [edited, setEdited] = useState<Settings>(() => ({ ...settings }));
  const [tab, setTab] = useState<Tab>('general');
  const [stats, setStats] = useState<StorageStats | null>(null);

  useEffect(() => {
    let live = true;
    mail.storageStats().then((s) => live && setStats(s), () => {});
    return () => {
      live = false;
    };
  }, [mail]);

  const set = <K extends keyof Settings>(key: K) => (value: Settings[K]) => setEdited((s) => ({ ...s, [key]: value }));

  const footer = (
    <>
      <button type="button" className="btn btn-ghost" onClick={onClose}>Отмена</button>
      <button type="button" className="btn btn-primary"
        onClick={() => {
          void onSave(edited);
          onClose();
        }}>
        <CheckIcon size={14} /> Сохранить
      </button>
    </>
  );

  return (
    <Modal title="Настройки" onClose={onClose} width="wide" footer={footer}>
      <div className="settings">
        <div className="settings-nav" role="tablist" aria-orientation="vertical">
          {TABS.map((t) => (
            <button key={t.value} type="button" role="tab" aria-selected={t.value === tab}
              className={t.value === tab ? 'settings-nav-item active' : 'settings-nav-item'} onClick={() => setTab(t.value)}>
              {t.label}
            </button>
          ))}
        </div>
        <div className="settings-content" role="tabpanel" aria-label={TABS.find((t) => t.value === tab)?.label}>
          {tab === 'general' && (
            <>
              <SettingsGroup title="Оформление">
                <SettingRow label="Тема" desc="Графитовая тёмная тема или спокойная светлая.">
                  <Segmented value={edited.theme} options={THEMES} onChange={set('theme')} />
                </SettingRow>
                <SettingRow label="Плотность списка" desc="Компактная показывает больше чатов на экране.">
                  <Segmented value={edited.density} options={DENSITIES} onChange={set('density')} />
                </SettingRow>
              </SettingsGroup>
              <SettingsGroup title="Поведение">
                <SettingRow label="Сворачивать в трей" desc="Кнопка закрытия скрывает окно, приложение продолжает работать.">
                  <Switch on={edited.closeToTray} onChange={set('closeToTray')} label="Сворачивать в трей" />
                </SettingRow>
                <SettingRow label="Запускать при входе в систему" desc="Автозапуск через ярлык в папке ~/.config/autostart.">
                  <Switch on={edited.autostart} onChange={set('autostart')} label="Автозапуск" />
                </SettingRow>
                <SettingRow label="Показывать внешние изображения"
                  desc="По умолчанию выключено: внешние картинки работают как трекеры и сообщают отправителю, что письмо прочитано.">
                  <Switch on={edited.loadRemoteImages} onChange={set('loadRemoteImages')} label="Внешние изображения" />
                </SettingRow>
              </SettingsGroup>
            </>
          )}
          {tab === 'notifications' && (
            <SettingsGroup title="Уведомления">
              <SettingRow label="Системные уведомления"
                desc="Показывать уведомления о новых письмах, пока приложение свёрнуто или не в фокусе.">
                <Switch on={edited.notifications} onChange={set('notifications')} label="Уведомления" />
              </SettingRow>
              <SettingRow label="Интервал проверки почты" desc="Как часто приложение проверяет новые письма, пока окно открыто.">
                <Select value={String(edited.pollIntervalSecs)} options={pollOptions(edited.pollIntervalSecs)}
                  ariaLabel="Интервал опроса" onChange={(v) => set('pollIntervalSecs')(Number(v))} />
              </SettingRow>
            </SettingsGroup>
          )}
          {/* Kept mounted while another tab is shown, so a running rebuild or wipe keeps its busy state. */}
          <div className="settings-tab" hidden={tab !== 'storage'}>
            <StorageTab mail={mail} stats={stats} onStats={setStats} onDataChanged={onDataChanged} />
          </div>
          {tab === 'about' && (
            <SettingsGroup title="WrenPost">
              <div className="field-hint">
                Версия 0.3.0. Почта как мессенджер: локальное хранилище, синхронизация напрямую с IMAP/SMTP, без
                собственного сервера и телеметрии.
              </div>
              <div className="info-rows">
                <InfoRow label="Движок" value={ENGINE_STACK} />
                <InfoRow label="Интерфейс" value={INTERFACE_STACK} />
                <InfoRow label="Данные" value="только на этом компьютере" />
              </div>
            </SettingsGroup>
          )}
        </div>
      </div>
    </Modal>
  );
}
