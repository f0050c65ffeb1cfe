import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ToastContext } from '../app/toasts';
import { LINKS } from '../connect/guides';
import { FakeBackend } from '../testing/fakeBackend';
import { PROVIDERS } from '../testing/fixtures';
import { connectFake } from '../testing/renderApp';
import { AddAccountDialog } from './AddAccountDialog';
import { ConnectForm, type ConnectFormProps } from './ConnectForm';

// Whole forms and App render here; a machine busy with other work may take a few seconds.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 20_000 });

function setup(props: Partial<ConnectFormProps> = {}, fake = new FakeBackend('no-accounts')) {
  const { mail } = connectFake(fake);
  const push = vi.fn();
  const onConnected = vi.fn(async () => {});
  const view = render(
    <ToastContext.Provider value={push}>
      <ConnectForm mail={mail} onConnected={onConnected} {...props} />
    </ToastContext.Provider>,
  );
  const summary = () => view.container.querySelector('.connect-servers')!;
  const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
  return { fake, mail, push, onConnected, view, summary, field, user: userEvent.setup({ delay: null }) };
}

const openServers = (user: ReturnType<typeof userEvent.setup>) =>
  user.click(screen.getByRole('button', { name: 'Сервис и серверы IMAP/SMTP' }));
// Puts a whole value into a field as one edit (typing it key by key is slow on a busy machine).
const fill = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });
const connectButton = () => screen.getByRole('button', { name: /Подключить ящик|Проверяем подключение/ });

describe('the connect form: servers', () => {
  it('loads the provider table once when none is given and shows the Yandex servers', async () => {
    const { fake, summary } = setup();
    await waitFor(() => expect(summary().textContent).toBe('imap.yandex.ru : 993  ·  smtp.yandex.ru : 465'));
    expect(fake.callsOf('list_providers')).toHaveLength(1);
    expect(summary().classList.contains('warn')).toBe(false);
  });

  it('uses the given table without asking', () => {
    const { fake, summary } = setup({ providers: PROVIDERS });
    expect(summary().textContent).toBe('imap.yandex.ru : 993  ·  smtp.yandex.ru : 465');
    expect(fake.callsOf('list_providers')).toHaveLength(0);
  });

  it.each([
    ['a Mail.ru address switches provider and hosts', 'anna@mail.ru', null, 'mailru',
      'imap.mail.ru : 993  ·  smtp.mail.ru : 465', false],
    ['a host typed first stays, the provider still changes', 'anna@mail.ru', 'mx.home.example', 'mailru',
      'mx.home.example : 993  ·  smtp.yandex.ru : 465', false],
    ['an unknown domain: custom, hosts kept, summary warns', 'anna@home.example', null, 'custom',
      'imap.yandex.ru : 993  ·  smtp.yandex.ru : 465', true],
  ])('%s', async (_name, address, typedHost, provider, text, warn) => {
    const { fake, summary, field, user } = setup({ providers: PROVIDERS });
    await openServers(user);
    if (typedHost) {
      fill(field('Сервер IMAP'), '');
      fill(field('Сервер IMAP'), typedHost);
    }
    fill(field('Адрес почты'), address);
    // With a host typed first the summary can read right before detection answers: wait for both.
    await waitFor(() => {
      expect(summary().textContent).toBe(text);
      expect((screen.getByLabelText('Почтовый сервис') as HTMLSelectElement).value).toBe(provider);
    });
    expect(summary().classList.contains('warn')).toBe(warn);
    expect(fake.callsOf('detect_provider').at(-1)?.args).toEqual({ email: address });
  });

  it('asks detection only for full addresses, trimmed, and drops an answer for an address changed since', async () => {
    const { fake, summary, field, user } = setup({ providers: PROVIDERS });
    await user.type(field('Адрес почты'), ' anna@mail');
    expect(fake.callsOf('detect_provider')).toHaveLength(0);
    fake.hold('detect_provider');
    await user.type(field('Адрес почты'), '.ru ');
    expect(fake.callsOf('detect_provider').at(-1)?.args).toEqual({ email: 'anna@mail.ru' });
    await user.type(field('Адрес почты'), '{Backspace}{Backspace}{Backspace}{Backspace}');
    await act(async () => fake.release('detect_provider'));
    expect(summary().textContent).toBe('imap.yandex.ru : 993  ·  smtp.yandex.ru : 465');
    await user.type(field('Адрес почты'), '.ru');
    await waitFor(() => expect(summary().textContent).toBe('imap.mail.ru : 993  ·  smtp.mail.ru : 465'));
  });

  it('choosing custom empties the hosts and connecting then asks for the servers', async () => {
    const { fake, summary, field, user } = setup({ providers: PROVIDERS });
    await openServers(user);
    await user.selectOptions(screen.getByLabelText('Почтовый сервис'), 'custom');
    expect(summary().textContent).toBe('IMAP не задан  ·  SMTP не задан');
    fill(field('Адрес почты'), 'anna@home.example');
    fill(field('Пароль'), 'secret');
    await user.click(connectButton());
    expect(screen.getByRole('alert').textContent).toBe('Укажите серверы IMAP и SMTP в блоке «Сервис и серверы IMAP/SMTP».');
    expect(fake.callsOf('add_account')).toHaveLength(0);
  });

  it('ports: non-digits dropped, 143 and 587 choose STARTTLS, a detected port leaves security alone', async () => {
    const { field, user } = setup({ providers: PROVIDERS });
    await openServers(user);
    const security = (label: string) => (screen.getByLabelText(label) as HTMLSelectElement).value;
    fill(field('Порт IMAP'), '');
    fill(field('Порт IMAP'), '1a4-3');
    fill(field('Порт SMTP'), '');
    fill(field('Порт SMTP'), '587');
    expect([field('Порт IMAP').value, security('Защита IMAP'), security('Защита SMTP')]).toEqual(['143', 'starttls', 'starttls']);
    fill(field('Адрес почты'), 'anna@gmail.com');
    await waitFor(() => expect(field('Сервер IMAP').value).toBe('imap.gmail.com'));
    expect([field('Порт IMAP').value, security('Защита IMAP')]).toEqual(['993', 'starttls']);
  });

  it('"Без TLS" warns that the password travels unencrypted', async () => {
    const { user } = setup({ providers: PROVIDERS });
    expect(screen.queryByRole('note')).toBeNull();
    await openServers(user);
    await user.selectOptions(screen.getByLabelText('Защита SMTP'), 'plain');
    expect(screen.getByRole('note').textContent).toMatch(/Без TLS пароль и письма передаются по сети открытым текстом/);
  });
});

describe('the connect form: connecting', () => {
  it.each([
    ['no address', '', 'x', 'Укажите полный адрес почты, например ivan@yandex.ru.'],
    ['no full address', 'anna@mail', 'x', 'Укажите полный адрес почты, например ivan@yandex.ru.'],
    ['no password', 'anna@yandex.ru', '', 'Введите пароль приложения или войдите через Яндекс/Gmail.'],
  ])('%s: the form says so and connects nothing', async (_name, address, password, text) => {
    const { fake, field, user } = setup({ providers: PROVIDERS });
    if (address) fill(field('Адрес почты'), address);
    if (password) fill(field('Пароль'), password);
    await user.click(connectButton());
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(fake.callsOf('add_account')).toHaveLength(0);
  });

  it('sends the account record and the password as typed, then hands the id on', async () => {
    const { fake, field, user, onConnected } = setup({ providers: PROVIDERS });
    fill(field('Адрес почты'), '  anna@yandex.ru ');
    fill(field('Пароль'), '   ');
    fill(field('Как назвать аккаунт'), '');
    fill(field('Как назвать аккаунт'), 'Дом');
    await user.click(connectButton());
    await waitFor(() => expect(onConnected).toHaveBeenCalledWith(1));
    expect(fake.callsOf('add_account')[0].args).toEqual({
      cfg: {
        email: 'anna@yandex.ru', displayName: 'Дом', fromName: 'Дом', provider: 'yandex',
        imap: { host: 'imap.yandex.ru', port: 993, security: 'tls', username: 'anna@yandex.ru' },
        smtp: { host: 'smtp.yandex.ru', port: 465, security: 'tls', username: 'anna@yandex.ru' },
      },
      password: '   ',
    });
    expect(fake.argumentFaults()).toEqual([]);
  });

  it('while connecting: its label, every connect button disabled, fields editable; a retry after a failure', async () => {
    const { fake, field, user } = setup({ providers: PROVIDERS });
    fill(field('Адрес почты'), 'anna@yandex.ru');
    fill(field('Пароль'), 'pw');
    expect(connectButton().title).toBe('Проверить подключение и добавить ящик');
    fake.hold('add_account');
    fake.fail('add_account', 'Error: IMAP: a1 NO [AUTHENTICATIONFAILED] Invalid credentials (failure)', 1);
    await user.click(connectButton());
    expect(connectButton().textContent).toBe('Проверяем подключение…');
    for (const b of [connectButton(), screen.getByRole('button', { name: /Яндекс/ }), screen.getByRole('button', { name: /Gmail/ })]) {
      expect((b as HTMLButtonElement).disabled).toBe(true);
    }
    expect(field('Пароль').disabled).toBe(false);
    await act(async () => fake.release('add_account'));
    const alert = await screen.findByRole('alert');
    expect(alert.firstElementChild?.textContent).toBe('IMAP: a1 NO [AUTHENTICATIONFAILED] Invalid credentials (failure)');
    expect(within(alert).getByText('Как включить IMAP')).toBeTruthy();
    await user.click(within(alert).getByRole('button', { name: 'Открыть настройки' }));
    expect(fake.callsOf('open_external').map((c) => c.args)).toEqual([{ url: LINKS.yandexSettings }]);
    expect(field('Адрес почты').value).toBe('anna@yandex.ru');
    expect((connectButton() as HTMLButtonElement).disabled).toBe(false);
    await user.click(connectButton());
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });

  it.each([
    ['mailru', 'anna@mail.ru', 'Включите доступ по IMAP и сохраните изменения.'],
    ['custom', 'anna@home.example', 'Уточните у почтового администратора, что IMAP включён и сервер принимает подключения.'],
  ])('IMAP refused with provider %s shows its steps', async (id, address, stepText) => {
    const { fake, field, user, summary } = setup({ providers: PROVIDERS });
    fill(field('Адрес почты'), address);
    await waitFor(() => expect(summary().textContent).toMatch(id === 'custom' ? /yandex/ : /mail\.ru/));
    fill(field('Пароль'), 'pw');
    fake.fail('add_account', 'IMAP: [ALERT] IMAP IS DISABLED for this account', 1);
    await user.click(connectButton());
    expect(await screen.findByText(stepText)).toBeTruthy();
  });

  it('other failures show no IMAP steps', async () => {
    const { fake, field, user } = setup({ providers: PROVIDERS });
    fill(field('Адрес почты'), 'anna@yandex.ru');
    fill(field('Пароль'), 'pw');
    fake.fail('add_account', 'ящик anna@yandex.ru уже подключён', 1);
    await user.click(connectButton());
    expect((await screen.findByRole('alert')).textContent).toBe('ящик anna@yandex.ru уже подключён');
  });

  it('a failure after the account exists becomes a toast, not an error offering a retry', async () => {
    const { field, user, push, onConnected } = setup({ providers: PROVIDERS });
    onConnected.mockRejectedValueOnce('список аккаунтов недоступен');
    fill(field('Адрес почты'), 'anna@yandex.ru');
    fill(field('Пароль'), 'pw');
    await user.click(connectButton());
    await waitFor(() => expect(push).toHaveBeenCalledWith('список аккаунтов недоступен', 'error'));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the connect form: browser sign-in', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    ['Яндекс', 'add_yandex_account', 'yandex'],
    ['Gmail', 'add_gmail_account', 'gmail'],
  ])('%s: waits in the browser for minutes, then shows the give-up text', async (label, cmd, provider) => {
    vi.useFakeTimers();
    const { fake, field } = setup({ providers: PROVIDERS });
    fireEvent.change(field('Как назвать аккаунт'), { target: { value: ' ' } });
    fake.hold(cmd);
    fake.fail(cmd, 'вход не завершён за 7 минут', 1);
    fireEvent.click(screen.getByRole('button', { name: new RegExp(`Войти через ${label}`) }));
    await act(() => vi.advanceTimersByTimeAsync(6 * 60_000));
    const waiting = screen.getByRole('button', { name: /Ожидаем вход в браузере…/ }) as HTMLButtonElement;
    expect(waiting.disabled).toBe(true);
    expect((connectButton() as HTMLButtonElement).disabled).toBe(true);
    expect(fake.callsOf(cmd)[0].args).toEqual({ displayName: 'Моя почта', email: '', fromName: 'Моя почта' });
    await act(async () => fake.release(cmd));
    expect(screen.getByRole('alert').textContent).toBe('вход не завершён за 7 минут');
    expect(screen.queryByText(/Ожидаем вход/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Сервис и серверы IMAP/SMTP' }));
    expect((screen.getByLabelText('Почтовый сервис') as HTMLSelectElement).value).toBe(provider);
  });

  it('sends the typed names and hands the new id on', async () => {
    const { fake, field, user, onConnected } = setup({ providers: PROVIDERS });
    fill(field('Адрес почты'), 'anna@gmail.com');
    await openServers(user);
    fill(screen.getByPlaceholderText('Иван Петров'), 'Анна');
    await user.click(screen.getByRole('button', { name: /Войти через Gmail/ }));
    await waitFor(() => expect(onConnected).toHaveBeenCalledWith(1));
    expect(fake.callsOf('add_gmail_account')[0].args).toEqual({ displayName: 'Моя почта', email: 'anna@gmail.com', fromName: 'Анна' });
  });
});

describe('guides and the skip link', () => {
  it('the guide opens at the form\'s provider; switching it leaves the form alone', async () => {
    const { fake, field, user, summary } = setup({ providers: PROVIDERS });
    fill(field('Адрес почты'), 'anna@mail.ru');
    await waitFor(() => expect(summary().textContent).toMatch(/mail\.ru/));
    await user.click(screen.getByRole('button', { name: 'Инструкция по шагам' }));
    const dialog = screen.getByRole('dialog', { name: 'Как включить доступ к почте' });
    expect(within(dialog).getByText(/Mail.ru требует отдельный пароль/)).toBeTruthy();
    expect(within(dialog).getByText('imap.mail.ru : 993')).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: 'Создать пароль приложения' }));
    await user.click(within(dialog).getByRole('button', { name: 'Справка Почта Mail' }));
    expect(fake.callsOf('open_external').map((c) => c.args?.url)).toEqual([LINKS.mailruAppPasswords, LINKS.mailruHelp]);

    await user.selectOptions(within(dialog).getByLabelText('Почтовый сервис для инструкции'), 'custom');
    expect(within(dialog).getByText(/Самоподписанный сертификат/)).toBeTruthy();
    expect(within(dialog).queryByText('Параметры серверов')).toBeNull();
    expect(within(dialog).queryByRole('button', { name: /Справка|Создать пароль/ })).toBeNull();
    await user.click(within(dialog).getByRole('button', { name: 'Понятно' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await openServers(user);
    expect((screen.getByLabelText('Почтовый сервис') as HTMLSelectElement).value).toBe('mailru');
  });

  it('the guide\'s step links open their pages; a failing open is not reported', async () => {
    const { fake, user, push } = setup({ providers: PROVIDERS });
    fake.fail('open_external', 'нет браузера', 1);
    await user.click(screen.getByRole('button', { name: 'Инструкция по шагам' }));
    const dialog = screen.getByRole('dialog');
    await user.click(within(dialog).getByRole('button', { name: 'Открыть настройки' }));
    await user.click(within(dialog).getByRole('button', { name: 'Создать пароль' }));
    expect(fake.callsOf('open_external').map((c) => c.args?.url)).toEqual([LINKS.yandexSettings, LINKS.yandexAppPasswords]);
    expect(push).not.toHaveBeenCalled();
  });

  it('Escape in the guide over the add-account dialog closes only the guide', async () => {
    const { mail } = connectFake('two-accounts');
    const onClose = vi.fn();
    render(<AddAccountDialog mail={mail} onClose={onClose} onAdded={vi.fn()} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Инструкция по шагам' }));
    expect(screen.getAllByRole('dialog')).toHaveLength(2);
    await user.keyboard('{Escape}');
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(onClose).not.toHaveBeenCalled();
    await user.keyboard('{Escape}');
    expect(onClose).toHaveBeenCalledOnce();
  });

  it.each([
    ['with onSkip', true],
    ['without', false],
  ])('skip link %s', async (_name, withSkip) => {
    const onSkip = vi.fn();
    setup({ providers: PROVIDERS, onSkip: withSkip ? onSkip : undefined, skipLabel: 'Позже' });
    const link = screen.queryByRole('button', { name: 'Позже' });
    expect(link !== null).toBe(withSkip);
    link?.click();
    expect(onSkip).toHaveBeenCalledTimes(withSkip ? 1 : 0);
  });

  it('no text promises a password store this system does not have', async () => {
    const { user, view } = setup({ providers: PROVIDERS });
    await openServers(user);
    await user.click(screen.getByRole('button', { name: 'Инструкция по шагам' }));
    expect(document.body.textContent).not.toMatch(/Windows|Credential Manager/);
    expect(view.container.textContent).toMatch(/системном хранилище паролей/);
  });
});
