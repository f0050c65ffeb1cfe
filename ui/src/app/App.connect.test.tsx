import { act, configure, fireEvent, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { removeFakeShell } from '../testing/fakeBackend';
import { renderApp } from '../testing/renderApp';
import { FIRST_POLL_MS } from './useSync';

// Whole forms and App render here; a machine busy with other work may take a few seconds.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 20_000 });

afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
  window.history.replaceState(null, '', '/');
});

async function connectWithPassword(user: ReturnType<typeof userEvent.setup>, address: string) {
  fireEvent.change(screen.getByLabelText('Адрес почты'), { target: { value: address } });
  fireEvent.change(screen.getByLabelText('Пароль'), { target: { value: 'app-password' } });
  await user.click(screen.getByRole('button', { name: 'Подключить ящик' }));
}

describe('connecting a mailbox from App', () => {
  it('onboarding: the new account becomes active and an onboarding sync of 200 runs', async () => {
    const { fake, container } = renderApp('no-accounts');
    const user = userEvent.setup({ delay: null });
    await screen.findByRole('heading', { name: 'Подключите почтовый ящик' });
    expect(document.activeElement?.id).toBe('connect-email');
    await connectWithPassword(user, 'anna@yandex.ru');
    await screen.findByRole('navigation', { name: 'Аккаунты' });
    expect(container.querySelector('.onboarding')).toBeNull();
    await waitFor(() => expect(fake.callsOf('sync_all').map((c) => c.args)).toEqual([{ limit: 200 }]));
    await waitFor(() => expect(fake.callsOf('list_chats').at(-1)?.args?.accountId).toBe(1));
    expect(fake.argumentFaults()).toEqual([]);
  });

  it('onboarding: a failing account reload after connecting shows the account later and a toast, not a retry', async () => {
    const { fake, container } = renderApp('no-accounts');
    const user = userEvent.setup({ delay: null });
    await screen.findByRole('heading', { name: 'Подключите почтовый ящик' });
    fake.fail('list_accounts', 'база занята', 1);
    await connectWithPassword(user, 'anna@yandex.ru');
    await screen.findByText('Ящик подключён, но список аккаунтов не удалось загрузить');
    expect(container.querySelector('.onboarding')).toBeNull();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Моя почта' })).toBeTruthy());
    expect(fake.callsOf('add_account')).toHaveLength(1);
  });
});

describe('adding an account from the rail', () => {
  it('skipped onboarding polls nothing; the first added account syncs with the initial limit and the poll follows', async () => {
    // The clock is the test's: the poll's moments come when the test says, however busy the machine.
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { fake } = renderApp('no-accounts');
    fake.data.settings.initialSyncLimit = 500;
    const user = userEvent.setup({ delay: null });
    await user.click(await screen.findByRole('button', { name: 'Пропустить и настроить позже' }));
    await screen.findByRole('navigation', { name: 'Аккаунты' });
    await act(() => vi.advanceTimersByTimeAsync(2 * FIRST_POLL_MS));
    expect(fake.callsOf('sync_all')).toHaveLength(0);

    await user.click(screen.getByRole('button', { name: 'Добавить аккаунт' }));
    const dialog = screen.getByRole('dialog', { name: 'Подключите почтовый ящик' });
    expect(dialog.classList.contains('connect-modal')).toBe(true);
    expect(document.activeElement?.id).toBe('connect-email');
    await waitFor(() => expect(document.querySelector('.connect-servers')?.textContent).toMatch(/yandex/));
    await connectWithPassword(user, 'anna@yandex.ru');
    await screen.findByText('Аккаунт добавлен. Идёт первая синхронизация…');
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(fake.callsOf('sync_account').map((c) => c.args)).toEqual([{ id: 1, limit: 500 }]));
    await act(() => vi.advanceTimersByTimeAsync(FIRST_POLL_MS));
    await waitFor(() => expect(fake.callsOf('sync_all').map((c) => c.args)).toEqual([{ limit: 100 }]));
    expect(fake.callsOf('list_chats').at(-1)?.args?.accountId).toBe(1);
    expect(fake.argumentFaults()).toEqual([]);
  });
});

describe('a failure once the mailbox is connected', () => {
  it('from the add-account dialog: the dialog closes, a toast says so and the first sync shows the account', async () => {
    const { fake } = renderApp('one-account');
    // The poll's reload would take the one failure meant for the reload after connecting.
    fake.hold('sync_all');
    const user = userEvent.setup({ delay: null });
    await user.click(await screen.findByRole('button', { name: 'Добавить аккаунт' }));
    await waitFor(() => expect(document.querySelector('.connect-servers')?.textContent).toMatch(/yandex/));
    fake.fail('list_accounts', 'база занята', 1);
    await connectWithPassword(user, 'anna@yandex.ru');
    await screen.findByText('Ящик подключён, но список аккаунтов не удалось загрузить');
    expect(screen.queryByRole('dialog')).toBeNull();
    await screen.findByRole('button', { name: 'Моя почта' });
    expect(fake.callsOf('add_account')).toHaveLength(1);
  });
});
