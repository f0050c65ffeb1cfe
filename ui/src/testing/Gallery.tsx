// A page of the shared controls in every state, drawn by the browser suite for its screenshots.
import { useState } from 'react';
import { ToastStack } from '../app/ToastStack';
import { formatBytes, formatLetterCount } from '../format/numbers';
import { SnippetHtml } from '../format/SnippetHtml';
import { Avatar } from '../widgets/Avatar';
import { ContextMenu, MenuItem, MenuSeparator } from '../widgets/ContextMenu';
import { Segmented, Select, Switch } from '../widgets/controls';
import * as Icons from '../widgets/icons';
import { GoogleLogo, YandexLogo } from '../widgets/logos';
import { Modal } from '../widgets/Modal';
import { UnreadBadge } from '../widgets/UnreadBadge';

const ICONS = Object.entries(Icons).filter(([name]) => name.endsWith('Icon')) as [string, Icons.IconComp][];

export function Gallery({ withDialog }: { withDialog: boolean }) {
  const [on, setOn] = useState(true);
  const [seg, setSeg] = useState<'light' | 'dark' | 'system'>('dark');
  const [sel, setSel] = useState('60');
  return (
    <div className="gallery">
      <section className="gallery-row">
        {ICONS.map(([name, Icon]) => <span key={name} title={name} className="gallery-icon"><Icon /></span>)}
        <YandexLogo /> <GoogleLogo />
      </section>
      <section className="gallery-row">
        <Avatar name="Иван Смирнов" email="ivan@work.example" />
        <Avatar name="" email="olga@work.example" size={30} className="sm" />
        <Avatar name="Книжный клуб" email="" />
        <UnreadBadge count={3} /> <UnreadBadge count={120} /> <UnreadBadge count={5} muted />
        <button className="chip active">Все</button><button className="chip">Непрочитанные</button>
        <button className="icon-btn" aria-label="Поиск"><Icons.SearchIcon /></button>
        <button className="icon-btn active" aria-label="Архив"><Icons.ArchiveIcon /></button>
      </section>
      <section className="gallery-row">
        <button className="btn btn-primary">Сохранить</button>
        <button className="btn btn-primary" disabled>Подождите</button>
        <button className="btn btn-ghost">Отмена</button>
        <button className="btn btn-danger">Удалить всё</button>
        <button className="btn btn-text">Подробнее</button>
        <Switch on={on} onChange={setOn} label="Уведомления" /> <Switch on={!on} onChange={(v) => setOn(!v)} label="Автозапуск" />
        <Segmented value={seg} onChange={setSeg}
          options={[{ value: 'light', label: 'Светлая' }, { value: 'dark', label: 'Тёмная' }, { value: 'system', label: 'Как в системе' }]} />
      </section>
      <section className="gallery-form">
        <label className="field"><span className="field-label">Адрес</span><input className="input" defaultValue="anna@work.example" />
          <span className="field-hint">Пароль приложения из настроек почты</span></label>
        <label className="field"><span className="field-label">Проверять почту</span>
          <Select value={sel} onChange={setSel} ariaLabel="Проверять почту"
            options={[{ value: '60', label: 'Каждую минуту' }, { value: '300', label: 'Каждые 5 минут' }]} /></label>
        <div className="toggle-row"><div className="toggle-row-text"><span className="toggle-row-label">Сворачивать в трей</span>
          <span className="toggle-row-desc">Закрытие окна оставляет программу работать</span></div><Switch on onChange={() => {}} label="Трей" /></div>
        <div className="alert info"><Icons.InfoIcon /> В папке {formatLetterCount(21)}, {formatBytes(1572864)}.</div>
        <div className="alert warn"><Icons.ShieldIcon /> Соединение без шифрования.</div>
        <div className="alert error"><Icons.CloseIcon /> Неверный пароль.</div>
        <p className="search-hit-snippet"><SnippetHtml text="Квартальный <b>отчёт</b> во вложении <i>не тег</i>" /></p>
        <div className="skeleton" style={{ width: 220, height: 14 }} />
      </section>
      <ContextMenu x={900} y={200} onClose={() => {}}>
        <MenuItem icon={<Icons.CheckIcon size={14} />} label="Отметить прочитанным" onClick={() => {}} />
        <MenuItem icon={<Icons.PinIcon size={14} />} label="Закрепить" onClick={() => {}} shortcut="Ctrl+P" />
        <MenuSeparator />
        <MenuItem icon={<Icons.TrashIcon size={14} />} label="Удалить чат" onClick={() => {}} danger />
      </ContextMenu>
      {withDialog && <Modal title="Диалог" onClose={() => {}} width="narrow"
        footer={<><button className="btn btn-ghost">Отмена</button><button className="btn btn-primary">Готово</button></>}>
        <p className="muted">Текст диалога поверх затемнения.</p>
      </Modal>}
      <ToastStack toasts={[
        { id: 1, text: 'Настройки сохранены', kind: 'success' },
        { id: 2, text: 'Не удалось сохранить файл: нет места', kind: 'error' },
        { id: 3, text: 'Идёт синхронизация', kind: 'info' },
      ]} />
    </div>
  );
}
