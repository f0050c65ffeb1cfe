import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { AccountDto } from '../api/records';
import { account } from '../testing/fixtures';
import { AccountRail, type AccountRailProps } from './AccountRail';

function renderRail(accounts: AccountDto[], extra: Partial<AccountRailProps> = {}) {
  const props: AccountRailProps = {
    accounts, activeAccountId: null, archiveView: false, onSelectAccount: vi.fn(), onAddAccount: vi.fn(),
    onSettings: vi.fn(), onSearch: vi.fn(), onToggleArchive: vi.fn(), onSyncAccount: vi.fn(), onDeleteAccount: vi.fn(),
    ...extra,
  };
  render(<AccountRail {...props} />);
  return props;
}

const tile = (name: string) => screen.getByRole('button', { name });
const badgeOf = (el: HTMLElement) => el.querySelector('.badge')?.textContent ?? null;

describe('AccountRail', () => {
  it.each([
    ['no unread: no badge', 0, null],
    ['a few', 7, '7'],
    ['99 still in full', 99, '99'],
    ['100 and above: 99+', 100, '99+'],
  ])('account badge: %s', (_what, unread, shown) => {
    renderRail([account(1, 'Работа', 'a@x.example', { unreadCount: unread })]);
    expect(badgeOf(tile('Работа'))).toBe(shown);
  });

  it.each([
    ['all accounts chosen: no sum', null, null],
    ['one account chosen: the sum of all', 1, '62'],
  ])('all-accounts badge: %s', (_what, active, shown) => {
    renderRail([account(1, 'Работа', 'a@x.example', { unreadCount: 60 }), account(2, 'Личное', 'b@x.example', { unreadCount: 2 })],
      { activeAccountId: active });
    expect(badgeOf(tile('Все аккаунты'))).toBe(shown);
  });

  it('the all-accounts sum reads 99+ above 99', () => {
    renderRail([account(1, 'Работа', 'a@x.example', { unreadCount: 60 }), account(2, 'Личное', 'b@x.example', { unreadCount: 40 })],
      { activeAccountId: 2 });
    expect(badgeOf(tile('Все аккаунты'))).toBe('99+');
  });

  it.each([
    ['idle', null],
    ['offline', null],
    ['syncing', 'syncing'],
    ['error', 'error'],
  ] as const)('sync dot for %s', (state, dot) => {
    renderRail([account(1, 'Работа', 'a@x.example', { syncState: state })]);
    expect(tile('Работа').querySelector('.rail-dot')?.getAttribute('data-state') ?? null).toBe(dot);
  });

  it('marks the active tile and the archive state, and hands each button to its callback', () => {
    const props = renderRail([account(1, 'Работа', 'a@x.example'), account(2, 'Личное', 'b@x.example')],
      { activeAccountId: 2, archiveView: true });
    expect(tile('Личное').className).toContain('active');
    expect(tile('Все аккаунты').className).not.toContain('active');
    const archive = tile('Архив');
    expect(archive.getAttribute('aria-pressed')).toBe('true');
    expect(archive.title).toBe('Выйти из архива');
    expect(tile('Работа').title).toBe('Работа — a@x.example\nПравый клик: синхронизировать или удалить');

    fireEvent.click(tile('Все аккаунты'));
    fireEvent.click(tile('Работа'));
    fireEvent.click(tile('Добавить аккаунт'));
    fireEvent.click(tile('Поиск'));
    fireEvent.click(archive);
    fireEvent.click(tile('Настройки'));
    expect(vi.mocked(props.onSelectAccount).mock.calls).toEqual([[null], [1]]);
    for (const cb of [props.onAddAccount, props.onSearch, props.onToggleArchive, props.onSettings]) {
      expect(cb).toHaveBeenCalledTimes(1);
    }
  });

  it('the account menu opens at the pointer, syncs or deletes that account and closes', async () => {
    const accounts = [account(1, 'Работа', 'a@x.example'), account(2, 'Личное', 'b@x.example')];
    const props = renderRail(accounts);
    const event = fireEvent.contextMenu(tile('Личное'), { clientX: 40, clientY: 120 });
    expect(event).toBe(false); // the browser's own menu is prevented
    const menu = screen.getByRole('menu');
    expect(within(menu).getAllByRole('menuitem').map((b) => b.textContent)).toEqual(['Синхронизировать', 'Удалить аккаунт']);
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Синхронизировать' }));
    expect(props.onSyncAccount).toHaveBeenCalledWith(2);
    expect(screen.queryByRole('menu')).toBeNull();

    fireEvent.contextMenu(tile('Работа'), { clientX: 40, clientY: 80 });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Удалить аккаунт' }));
    expect(screen.queryByRole('menu')).toBeNull();
    await waitFor(() => expect(props.onDeleteAccount).toHaveBeenCalledWith(accounts[0]));
  });
});
