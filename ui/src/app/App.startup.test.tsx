import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { bootstrap, NO_SHELL_TEXT } from '../bootstrap';
import { FakeBackend, removeFakeShell } from '../testing/fakeBackend';
import { renderApp } from '../testing/renderApp';

afterEach(() => {
  expect.soft(document.documentElement.dataset).toBeDefined();
  removeFakeShell();
  window.history.replaceState(null, '', '/');
});

describe('start-up', () => {
  it.each([
    ['no account: onboarding', 'no-accounts', '', 'onboarding', null],
    ['one account: it is active', 'one-account', '', 'main', 1],
    ['two accounts: all accounts', 'two-accounts', '', 'main', null],
    ['onboarding=1 with accounts', 'two-accounts', '?onboarding=1', 'onboarding', null],
  ] as const)('%s', async (_name, fixture, query, screenName, accountId) => {
    window.history.replaceState(null, '', `/${query}`);
    const { fake, container } = renderApp(fixture);
    if (screenName === 'onboarding') {
      await waitFor(() => expect(container.querySelector('.onboarding')).not.toBeNull());
    } else {
      await waitFor(() => expect(fake.callsOf('list_chats').length).toBeGreaterThan(0));
      expect(fake.callsOf('list_chats')[0].args).toEqual({ accountId, includeArchived: false, limit: 200, offset: 0 });
      await screen.findByRole('navigation', { name: 'Аккаунты' });
    }
    const startCalls = fake.calls.slice(0, 3).map((c) => c.cmd).sort();
    expect(startCalls).toEqual(['get_settings', 'list_accounts', 'list_providers']);
    expect(fake.argumentFaults()).toEqual([]);
  });

  it('keeps the dark placeholder until get_settings answers, then applies the stored theme', async () => {
    const fake = new FakeBackend('two-accounts');
    fake.data.settings = { ...fake.data.settings, theme: 'light', density: 'comfortable' };
    fake.hold('get_settings');
    const { container } = renderApp(fake);
    await waitFor(() => expect(fake.callsOf('get_settings')).toHaveLength(2));
    expect(container.querySelectorAll('.skeleton')).toHaveLength(2);
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(document.documentElement.getAttribute('data-density')).toBe('compact');
    await act(async () => fake.release('get_settings'));
    await waitFor(() => expect(document.documentElement.getAttribute('data-theme')).toBe('light'));
    expect(document.documentElement.getAttribute('data-density')).toBe('comfortable');
  });

  it.each(['get_settings', 'list_accounts', 'list_providers'])(
    'a failing %s shows its error with a retry that starts again',
    async (cmd) => {
      const fake = new FakeBackend('one-account');
      fake.fail(cmd, 'база данных заблокирована', 2);
      const { container } = renderApp(fake);
      const alert = await screen.findByRole('alert');
      expect(within(alert).getByText('база данных заблокирована')).toBeTruthy();
      expect(container.querySelector('.skeleton')).toBeNull();
      await userEvent.click(within(alert).getByRole('button', { name: 'Повторить' }));
      await screen.findByRole('navigation', { name: 'Аккаунты' });
      expect(screen.queryByRole('alert')).toBeNull();
    },
  );
});

describe('shortcuts over the real layout', () => {
  it('Ctrl+F focuses the chat list search box, also in the Russian layout', async () => {
    const { fake } = renderApp('two-accounts');
    await waitFor(() => expect(fake.callsOf('list_chats').length).toBeGreaterThan(0));
    const input = await screen.findByRole('textbox', { name: 'Поиск по почте' });
    expect(fireEvent.keyDown(window, { key: 'а', code: 'KeyF', ctrlKey: true })).toBe(false);
    expect(document.activeElement).toBe(input);
  });
});

describe('bootstrap', () => {
  it('without the shell bridge shows its sentence and invokes nothing', async () => {
    removeFakeShell();
    const root = document.createElement('div');
    const fake = new FakeBackend();
    const facade = await bootstrap(root);
    expect(facade).toBeNull();
    expect(root.textContent).toBe(NO_SHELL_TEXT);
    expect(fake.calls).toEqual([]);
  });
});
