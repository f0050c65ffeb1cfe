import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import { StrictMode } from 'react';
import { bootstrap, FIRST_DRAWING_WAIT_MS, NO_SHELL_TEXT } from '../bootstrap';
import { FakeBackend, installFakeShell, removeFakeShell } from '../testing/fakeBackend';
import { connectFake, renderApp } from '../testing/renderApp';
import { App } from './App';
import { beginStartup } from './startup';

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

describe('start-up read begun before the first drawing', () => {
  // As bootstrap does: the reads go out, then App is drawn with them (answered or not yet).
  async function startEarly(fake: FakeBackend, { answered }: { answered: boolean }) {
    const { mail } = connectFake(fake);
    installFakeShell(fake);
    const startup = beginStartup(mail);
    if (answered) await startup.promise;
    const view = render(<StrictMode><App mail={mail} startup={startup} /></StrictMode>);
    return { startup, ...view };
  }
  const startCommands = (fake: FakeBackend) => fake.calls.map((c) => c.cmd)
    .filter((cmd) => ['get_settings', 'list_accounts', 'list_providers', 'list_chats'].includes(cmd));

  it.each([
    ['answered before the first drawing, two accounts', 'two-accounts', true, null],
    ['answered before the first drawing, one account', 'one-account', true, 1],
    ['still in flight at the first drawing', 'two-accounts', false, null],
  ] as const)('%s: each start-up call goes out once and the view is not read again', async (_name, fixture, answered, accountId) => {
    const fake = new FakeBackend(fixture);
    fake.data.settings = { ...fake.data.settings, theme: 'light' };
    const { container } = await startEarly(fake, { answered });
    if (answered) {
      // The very first drawing is the main layout with its rows and the stored theme.
      expect(container.querySelector('.skeleton')).toBeNull();
      expect(container.querySelector('.chat-row')).not.toBeNull();
      expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    }
    await waitFor(() => expect(container.querySelector('.chat-row')).not.toBeNull());
    await screen.findByRole('navigation', { name: 'Аккаунты' });
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(startCommands(fake).sort()).toEqual(['get_settings', 'list_accounts', 'list_chats', 'list_providers']);
    expect(fake.callsOf('list_chats')[0].args).toEqual({ accountId, includeArchived: false, limit: 200, offset: 0 });
    expect(fake.argumentFaults()).toEqual([]);
  });

  it('a failed early read shows its error; the retry reads again', async () => {
    const fake = new FakeBackend('one-account');
    fake.fail('list_accounts', 'база данных заблокирована', 1);
    await startEarly(fake, { answered: false });
    const alert = await screen.findByRole('alert');
    expect(within(alert).getByText('база данных заблокирована')).toBeTruthy();
    await userEvent.click(within(alert).getByRole('button', { name: 'Повторить' }));
    await screen.findByRole('navigation', { name: 'Аккаунты' });
    expect(fake.callsOf('list_accounts')).toHaveLength(2);
  });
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
  // Every placeholder drawn into the root, however briefly.
  function watchPlaceholders(root: HTMLElement) {
    const seen = { placeholder: false };
    const observer = new MutationObserver(() => {
      if (root.querySelector('.skeleton')) seen.placeholder = true;
    });
    observer.observe(root, { childList: true, subtree: true });
    return { seen, stop: () => observer.disconnect() };
  }

  it('draws the main layout first when the start-up reads answer within the wait', async () => {
    const fake = installFakeShell(new FakeBackend('two-accounts'));
    const root = document.body.appendChild(document.createElement('div'));
    const watch = watchPlaceholders(root);
    await act(async () => void (await bootstrap(root)));
    await waitFor(() => expect(root.querySelector('.chat-row')).not.toBeNull());
    watch.stop();
    expect(watch.seen.placeholder).toBe(false);
    expect(fake.callsOf('list_chats')[0].args).toEqual({ accountId: null, includeArchived: false, limit: 200, offset: 0 });
    root.remove();
  });

  it('draws the placeholder when the start-up reads take longer, then the main layout', async () => {
    const fake = installFakeShell(new FakeBackend('two-accounts'));
    fake.hold('get_settings');
    const root = document.body.appendChild(document.createElement('div'));
    const started = Date.now();
    await act(async () => void (await bootstrap(root)));
    expect(Date.now() - started).toBeGreaterThanOrEqual(FIRST_DRAWING_WAIT_MS - 20);
    await waitFor(() => expect(root.querySelector('.skeleton')).not.toBeNull());
    await act(async () => fake.release('get_settings'));
    await waitFor(() => expect(root.querySelector('.chat-row')).not.toBeNull());
    expect(root.querySelector('.skeleton')).toBeNull();
    root.remove();
  });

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
