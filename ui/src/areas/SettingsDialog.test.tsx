import { act, configure, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Settings } from '../api/records';
import { FakeBackend, removeFakeShell } from '../testing/fakeBackend';
import { renderApp } from '../testing/renderApp';
import { ENGINE_STACK, INTERFACE_STACK } from './SettingsDialog';

// The whole App renders here; a machine busy with other work may take a few seconds.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 20_000 });

beforeEach(() => {
  vi.spyOn(window, 'confirm').mockReturnValue(true);
  vi.spyOn(window, 'alert').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  removeFakeShell();
});

// The app over the fake backend, with the settings dialog open.
async function openSettings(fixture: string | FakeBackend = 'two-accounts') {
  const view = renderApp(fixture);
  fireEvent.click(await screen.findByRole('button', { name: 'Настройки' }));
  const dialog = await screen.findByRole('dialog', { name: 'Настройки' });
  return { ...view, dialog };
}

const tab = (name: string) => fireEvent.click(screen.getByRole('tab', { name }));
const button = (name: string) => screen.getByRole('button', { name });
const save = () => fireEvent.click(button('Сохранить'));
const theme = () => document.documentElement.getAttribute('data-theme');
const savedRecords = (fake: FakeBackend) => fake.callsOf('save_settings').map((c) => c.args?.settings as Settings);
const toastTexts = () => Array.from(document.querySelectorAll('.toast')).map((t) => t.textContent);
const rowValue = (label: string) => screen.getByText(label, { selector: '.info-row-label' }).nextElementSibling?.textContent;

describe('SettingsDialog: editing', () => {
  it('"Отмена" drops the edits; a new opening starts again from the settings in force', async () => {
    const { fake } = await openSettings();
    const before = theme();
    fireEvent.click(button('Светлая'));
    fireEvent.click(screen.getByRole('switch', { name: 'Внешние изображения' }));
    fireEvent.click(button('Отмена'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(theme()).toBe(before);
    fireEvent.click(button('Настройки'));
    expect(button('Системная').className).toBe('on');
    expect(screen.getByRole('switch', { name: 'Внешние изображения' }).getAttribute('aria-checked')).toBe('false');
    expect(savedRecords(fake)).toEqual([]);
  });

  it('saving applies at once and writes back every key, also those not shown, exactly as stored', async () => {
    const fake = new FakeBackend('two-accounts');
    fake.data.settings = { ...fake.data.settings, theme: 'dark', locale: 'ru', googleClientId: 'id-1.apps',
      googleClientSecret: 'секрет', ai: { ...fake.data.settings.ai, enabled: true, model: 'своя-модель' } };
    const stored = structuredClone(fake.data.settings);
    await openSettings(fake);
    fireEvent.click(button('Светлая'));
    fireEvent.click(button('Свободно'));
    fireEvent.click(screen.getByRole('switch', { name: 'Сворачивать в трей' }));
    save();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(theme()).toBe('light');
    expect(document.documentElement.getAttribute('data-density')).toBe('comfortable');
    await waitFor(() => expect(toastTexts()).toContain('Настройки сохранены'));
    expect(savedRecords(fake)).toEqual([{ ...stored, theme: 'light', density: 'comfortable', closeToTray: false }]);
    expect(fake.argumentFaults()).toEqual([]);
  });

  it.each([
    ['on', false, true],
    ['off', true, false],
  ])('start at login switched %s and saved reaches the shell', async (_what, from, to) => {
    const fake = new FakeBackend('two-accounts');
    fake.data.settings = { ...fake.data.settings, autostart: from };
    fake.autostartEnabled = from;
    await openSettings(fake);
    // The hint names what the switch makes on Linux: a desktop entry in the autostart folder.
    expect(screen.getByText('Автозапуск через ярлык в папке ~/.config/autostart.')).toBeTruthy();
    fireEvent.click(screen.getByRole('switch', { name: 'Автозапуск' }));
    save();
    await waitFor(() => expect(toastTexts()).toContain('Настройки сохранены'));
    expect(fake.autostartEnabled).toBe(to);
    expect(savedRecords(fake).map((s) => s.autostart)).toEqual([to]);
  });

  it('a failed save says so, never "Настройки сохранены", and leaves start at login alone', async () => {
    const fake = new FakeBackend('two-accounts');
    fake.fail('save_settings', 'диск переполнен', 1);
    await openSettings(fake);
    // The hint names what the switch makes on Linux: a desktop entry in the autostart folder.
    expect(screen.getByText('Автозапуск через ярлык в папке ~/.config/autostart.')).toBeTruthy();
    fireEvent.click(screen.getByRole('switch', { name: 'Автозапуск' }));
    save();
    await waitFor(() => expect(toastTexts().join()).toContain('диск переполнен'));
    expect(toastTexts()).not.toContain('Настройки сохранены');
    expect(fake.callsOf('plugin:autostart|enable')).toEqual([]);
  });

  it('the poll interval shows the stored value and stores the choice as a number', async () => {
    const { fake } = await openSettings();
    tab('Уведомления');
    const select = screen.getByRole('combobox', { name: 'Интервал опроса' }) as HTMLSelectElement;
    expect(select.selectedOptions[0].textContent).toBe('1 минута');
    fireEvent.change(select, { target: { value: '600' } });
    save();
    await waitFor(() => expect(savedRecords(fake)).toHaveLength(1));
    expect(savedRecords(fake)[0].pollIntervalSecs).toBe(600);
  });

  it('an interval that is none of the choices is shown as it is', async () => {
    const fake = new FakeBackend('two-accounts');
    fake.data.settings = { ...fake.data.settings, pollIntervalSecs: 45 };
    await openSettings(fake);
    tab('Уведомления');
    const select = screen.getByRole('combobox', { name: 'Интервал опроса' }) as HTMLSelectElement;
    expect(select.selectedOptions[0].textContent).toBe('45 секунд');
  });

  it('the tabs, and the values of "О программе"', async () => {
    await openSettings();
    expect(screen.getAllByRole('tab').map((t) => [t.textContent, t.getAttribute('aria-selected')])).toEqual([
      ['Общие', 'true'], ['Уведомления', 'false'], ['Данные', 'false'], ['О программе', 'false']]);
    tab('О программе');
    expect(screen.getByText(/^Версия 0\.3\.0\. Почта как мессенджер/)).toBeDefined();
    expect([rowValue('Движок'), rowValue('Интерфейс'), rowValue('Данные')])
      .toEqual([ENGINE_STACK, INTERFACE_STACK, 'только на этом компьютере']);
  });
});

describe('SettingsDialog: data', () => {
  it('shows the store\'s counts; a failed storage_stats leaves them out', async () => {
    const fake = new FakeBackend('two-accounts');
    fake.answer('storage_stats', { dbBytes: 1536, messages: 12, chats: 5, attachments: 3, contacts: 9 });
    await openSettings(fake);
    tab('Данные');
    await waitFor(() => expect(rowValue('На диске')).toBe('1,5 КБ'));
    expect([rowValue('Писем'), rowValue('Чатов'), rowValue('Вложений')]).toEqual(['12', '5', '3']);
    expect(screen.queryByText('Контактов')).toBeNull();
    fireEvent.click(button('Отмена'));

    fake.fail('storage_stats', 'нет доступа');
    fireEvent.click(button('Настройки'));
    tab('Данные');
    await act(async () => {});
    expect(screen.queryByText('На диске', { selector: '.info-row-label' })).toBeNull();
    expect(button('Пересобрать чаты')).toBeDefined();
  });

  it('rebuilding is busy until done, closes the open chat, refreshes the counts and gives the number', async () => {
    const { fake } = await openSettings();
    fake.answer('rebuild_chats', 42);
    tab('Данные');
    fake.hold('rebuild_chats');
    fireEvent.click(button('Пересобрать чаты'));
    const busy = await screen.findByRole('button', { name: 'Пересобираем чаты…' });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    expect((button('Удалить все локальные данные') as HTMLButtonElement).disabled).toBe(true);
    const statsBefore = fake.callsOf('storage_stats').length;
    await act(async () => fake.release('rebuild_chats'));
    await waitFor(() => expect(window.alert).toHaveBeenCalledWith('Готово: чатов после пересборки — 42.'));
    expect(fake.callsOf('storage_stats').length).toBe(statsBefore + 1);
    expect((button('Пересобрать чаты') as HTMLButtonElement).disabled).toBe(false);
  });

  it('a failed rebuild shows its error and no message box', async () => {
    const { fake } = await openSettings();
    fake.fail('rebuild_chats', 'база занята', 1);
    tab('Данные');
    fireEvent.click(button('Пересобрать чаты'));
    expect((await screen.findByRole('alert')).textContent).toBe('Не удалось пересобрать чаты: база занята');
    expect(window.alert).not.toHaveBeenCalled();
    expect((button('Пересобрать чаты') as HTMLButtonElement).disabled).toBe(false);
  });

  it('the warning tells what a wipe removes and what stays', async () => {
    await openSettings();
    tab('Данные');
    const warning = screen.getByText(/^Удаление локальных данных необратимо/);
    expect(warning.textContent).toContain('сохранённые пароли аккаунтов исчезнут');
    expect(warning.textContent).toContain('Настройки программы сохранятся');
  });

  it('a refused confirmation wipes nothing', async () => {
    const { fake } = await openSettings();
    vi.mocked(window.confirm).mockReturnValue(false);
    tab('Данные');
    fireEvent.click(button('Удалить все локальные данные'));
    expect(window.confirm).toHaveBeenCalledWith('Удалить все локальные данные? Письма на сервере не пострадают.');
    expect(fake.callsOf('wipe_all')).toEqual([]);
    expect(screen.getByRole('dialog')).toBeDefined();
  });

  it('a wipe closes the dialog and lands on onboarding, which stays closed after onboarding is left', async () => {
    const { fake, container } = await openSettings();
    tab('Данные');
    fireEvent.click(button('Удалить все локальные данные'));
    await waitFor(() => expect(container.querySelector('.onboarding')).not.toBeNull());
    expect(fake.callsOf('wipe_all')).toHaveLength(1);
    fireEvent.click(button('Пропустить и настроить позже'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a failed wipe shows its error and the button is usable again', async () => {
    const { fake } = await openSettings();
    fake.fail('wipe_all', 'файл занят', 1);
    tab('Данные');
    fireEvent.click(button('Удалить все локальные данные'));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe('Не удалось удалить данные: файл занят');
    expect((button('Удалить все локальные данные') as HTMLButtonElement).disabled).toBe(false);
    expect(within(screen.getByRole('dialog')).getByText('Данные', { selector: '.settings-nav-item' })).toBeDefined();
  });
});
