import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { AVATAR_PALETTE, avatarColor, avatarInitials } from './avatar';
import { Avatar } from './Avatar';
import { ContextMenu, MenuItem, menuStep, placeMenu } from './ContextMenu';
import { Segmented, Select, Switch } from './controls';
import type { IconComp } from './icons';
import { Modal } from './Modal';
import { UnreadBadge } from './UnreadBadge';

describe('avatar', () => {
  it.each([
    ['two words', 'Иван Смирнов', 'ivan@x.ru', 'ИС'],
    ['three words with extra blanks', '  анна   мария  петрова ', '', 'АМ'],
    ['words led by punctuation', '«ёжик» (туманов)', '', 'ЁТ'],
    ['blank name: the address', '   ', 'olga@example.org', 'O'],
    ['address beginning with a digit', '', '42team@example.org', '4'],
    ['nothing to take', '—', '...', '?'],
    ['no name, no address', null, null, '?'],
    ['a letter outside the basic plane', '𝒜lice', '', '𝒜'],
  ])('initials: %s', (_what, name, email, want) => {
    expect(avatarInitials(name, email)).toBe(want);
  });

  it('colours: the same text the same colour, the empty text the second one', () => {
    expect(avatarColor('ivan@x.ru')).toBe(avatarColor('ivan@x.ru'));
    expect(avatarColor('')).toBe(AVATAR_PALETTE[1]);
    const spread = new Set(['a@x', 'b@x', 'c@x', 'd@x', 'e@x', 'f@x', 'g@x', 'h@x'].map(avatarColor));
    expect(spread.size).toBeGreaterThan(3);
  });

  it('takes its colour from the address, else the name, and sizes its text', () => {
    const { container } = render(<><Avatar name="Иван" email="ivan@x.ru" size={30} /><Avatar name="Иван" email="" /></>);
    const [sized, plain] = [...container.querySelectorAll<HTMLElement>('.chat-avatar')];
    expect(sized.style.background).toBe(hexToRgb(avatarColor('ivan@x.ru')));
    expect(sized.style.fontSize).toBe('11px');
    expect(sized.getAttribute('aria-hidden')).toBe('true');
    expect(plain.style.background).toBe(hexToRgb(avatarColor('Иван')));
    expect(plain.style.width).toBe('');
  });
});

function hexToRgb(hex: string): string {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
}

describe('UnreadBadge', () => {
  it.each([
    [0, false, null],
    [-1, false, null],
    [7, false, 'badge:7'],
    [99, true, 'badge muted:99'],
    [100, false, 'badge:99+'],
  ])('%i (muted %s)', (count, muted, want) => {
    const { container } = render(<UnreadBadge count={count} muted={muted} />);
    const el = container.firstElementChild;
    expect(el ? `${el.className}:${el.textContent}` : null).toBe(want);
  });
});

describe('ContextMenu', () => {
  it.each([
    ['room everywhere', 100, 100, { left: 100, top: 100 }],
    ['10px from the right edge opens leftwards', 1270, 100, { left: 1280 - 200 - 8, top: 100 }],
    ['near the bottom opens above the pointer', 100, 800, { left: 100, top: 800 - 150 }],
    ['never above 8px from the top', 100, 120, { left: 100, top: 8 }],
  ])('placement: %s', (_what, x, y, want) => {
    const innerHeight = y === 120 ? 200 : 840;
    expect(placeMenu(x, y, 200, 150, 1280, innerHeight)).toEqual(want);
  });

  it('closes on a press outside and on Escape, not on a press inside', async () => {
    const onClose = vi.fn();
    const onItem = vi.fn();
    render(
      <div>
        <button>outside</button>
        <ContextMenu x={10} y={10} onClose={onClose}>
          <MenuItem label="Закрепить" onClick={onItem} shortcut="P" danger />
        </ContextMenu>
      </div>,
    );
    const item = screen.getByRole('menuitem', { name: /Закрепить/ });
    expect(item.className).toBe('menu-item danger');
    await userEvent.click(item);
    expect(onItem).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByText('outside'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['down from none', 'ArrowDown', -1, 0],
    ['up from none', 'ArrowUp', -1, 3],
    ['down', 'ArrowDown', 1, 2],
    ['down from the last wraps', 'ArrowDown', 3, 0],
    ['up from the first wraps', 'ArrowUp', 0, 3],
    ['Home', 'Home', 2, 0],
    ['End', 'End', 0, 3],
    ['another key', 'a', 1, null],
  ])('keys: %s', (_what, key, at, want) => {
    expect(menuStep(key, at, 4)).toBe(want);
  });

  // A button that opens a menu of three items, as the chat list does.
  function Opener() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button onClick={() => setOpen(true)}>строка</button>
        {open && (
          <ContextMenu x={10} y={10} onClose={() => setOpen(false)}>
            {['Первый', 'Второй', 'Третий'].map((l) => <MenuItem key={l} label={l} onClick={() => setOpen(false)} />)}
          </ContextMenu>
        )}
      </>
    );
  }

  it('focuses its first item, walks the items with the arrows and gives the focus back when closed', async () => {
    const user = userEvent.setup();
    render(<Opener />);
    const opener = screen.getByRole('button', { name: 'строка' });
    opener.focus();
    await user.keyboard('{Enter}');
    expect(document.activeElement).toBe(screen.getByRole('menuitem', { name: 'Первый' }));
    await user.keyboard('{ArrowUp}');
    expect(document.activeElement).toBe(screen.getByRole('menuitem', { name: 'Третий' }));
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(opener);
    // Chosen with Enter: the item acts, the focus is back on the opener.
    await user.keyboard('{Enter}{ArrowDown}{Enter}');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(opener);
    // Tab leaves the menu and closes it; so does the focus moved out of it another way.
    await user.keyboard('{Enter}');
    await user.tab();
    expect(screen.queryByRole('menu')).toBeNull();
    opener.focus();
    await user.keyboard('{Enter}');
    act(() => opener.focus());
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('Modal', () => {
  it('closes on the overlay, the close button and Escape, which goes no further', async () => {
    const onClose = vi.fn();
    const behind = vi.fn();
    window.addEventListener('keydown', behind);
    render(<Modal title="Настройки" onClose={onClose} footer={<button>Сохранить</button>}>тело</Modal>);
    const dialog = screen.getByRole('dialog', { name: 'Настройки' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    fireEvent.mouseDown(dialog);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(dialog.parentElement!);
    await userEvent.click(screen.getByRole('button', { name: 'Закрыть' }));
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(3);
    expect(behind).not.toHaveBeenCalled();
    window.removeEventListener('keydown', behind);
  });

  it('keeps the keyboard inside while open and gives the focus back when it closes', async () => {
    const user = userEvent.setup();
    function Page() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>Настройки</button>
          <button>Под окном</button>
          {open && (
            <Modal title="Настройки" onClose={() => setOpen(false)} footer={<button>Сохранить</button>}>
              <input aria-label="Поле" />
              <input type="file" hidden />
              <button disabled>Недоступно</button>
            </Modal>
          )}
        </>
      );
    }
    render(<Page />);
    const opener = screen.getByRole('button', { name: 'Настройки' });
    opener.focus();
    await user.keyboard('{Enter}');
    const dialog = screen.getByRole('dialog', { name: 'Настройки' });
    expect(document.activeElement).toBe(dialog);
    const order: (string | null | undefined)[] = [];
    for (let i = 0; i < 4; i += 1) {
      await user.tab();
      order.push(document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent);
    }
    expect(order).toEqual(['Закрыть', 'Поле', 'Сохранить', 'Закрыть']);
    await user.tab({ shift: true });
    expect(document.activeElement?.textContent).toBe('Сохранить');
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('leaves the focus to a field inside that takes it when the dialog opens', () => {
    render(<Modal title="Ящик" onClose={() => {}}><input aria-label="Адрес" autoFocus /></Modal>);
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Адрес' }));
  });

  // A page button that opens a dialog of a field and a footer button, which opens a second dialog over it.
  function Page({ autoFocus = false }: { autoFocus?: boolean }) {
    const [open, setOpen] = useState(0);
    return (
      <>
        <button onClick={() => setOpen(1)}>открыть</button>
        {open >= 1 && (
          <Modal title="Первый" onClose={() => setOpen(0)} footer={<button onClick={() => setOpen(2)}>второй</button>}>
            <input aria-label="поле" autoFocus={autoFocus} />
          </Modal>
        )}
        {open === 2 && <Modal title="Второй" onClose={() => setOpen(1)}><input aria-label="поле 2" /></Modal>}
      </>
    );
  }

  it('a field that focuses itself keeps the focus; a dialog over it traps Tab and hands the focus back', async () => {
    const user = userEvent.setup();
    render(<Page autoFocus />);
    await user.click(screen.getByRole('button', { name: 'открыть' }));
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'поле' }));
    const second = screen.getByRole('button', { name: 'второй' });
    await user.click(second);
    const top = screen.getByRole('dialog', { name: 'Второй' });
    for (let i = 0; i < 3; i += 1) {
      await user.tab();
      expect(top.contains(document.activeElement)).toBe(true);
    }
    await user.keyboard('{Escape}');
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(document.activeElement).toBe(second);
    // The field took the focus before the dialog could note where it was: it still goes back there.
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'открыть' }));
  });
});

describe('controls', () => {
  it('Switch reports the opposite state', async () => {
    const onChange = vi.fn();
    render(<Switch on={false} onChange={onChange} label="Уведомления" />);
    const sw = screen.getByRole('switch', { name: 'Уведомления' });
    expect(sw.getAttribute('aria-checked')).toBe('false');
    await userEvent.click(sw);
    expect(onChange).toHaveBeenCalledWith(true);
  });

  it('Segmented marks the current value and reports a choice', async () => {
    const onChange = vi.fn();
    render(<Segmented value="dark" onChange={onChange}
      options={[{ value: 'light', label: 'Светлая' }, { value: 'dark', label: 'Тёмная' }]} />);
    expect(screen.getByRole('button', { name: 'Тёмная' }).className).toBe('on');
    await userEvent.click(screen.getByRole('button', { name: 'Светлая' }));
    expect(onChange).toHaveBeenCalledWith('light');
  });

  it('Select reports the chosen value', async () => {
    const onChange = vi.fn();
    render(<Select value="60" onChange={onChange} ariaLabel="Интервал"
      options={[{ value: '60', label: '1 минута' }, { value: '300', label: '5 минут' }]} />);
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Интервал' }), '300');
    expect(onChange).toHaveBeenCalledWith('300');
  });
});

describe('icons', () => {
  it('every icon is a hidden line drawing in the text colour, at the size asked for', async () => {
    const icons = (Object.entries(await import('./icons')) as [string, IconComp][]).filter(([name]) => /^[A-Z]\w*Icon$/.test(name));
    expect(icons.map(([name]) => name)).toEqual(expect.arrayContaining([
      'SearchIcon', 'PlusIcon', 'CloseIcon', 'CheckIcon', 'SendIcon', 'PaperclipIcon', 'SettingsIcon', 'ChevronDownIcon',
      'ChevronLeftIcon', 'ArrowDownIcon', 'PinIcon', 'BellOffIcon', 'ArchiveIcon', 'TrashIcon', 'MailIcon', 'ChatBubbleIcon',
      'FileIcon', 'ImageIcon', 'InfoIcon', 'SyncIcon', 'SparkleIcon', 'CodeIcon', 'ArrowRightIcon', 'ShieldIcon',
      'GroupIcon', 'LayersIcon',
    ]));
    for (const [name, Icon] of icons) {
      const { container, unmount } = render(<Icon size={20} />);
      const svg = container.querySelector('svg')!;
      expect([name, svg.getAttribute('aria-hidden'), svg.getAttribute('stroke'), svg.getAttribute('fill'), svg.getAttribute('width')])
        .toEqual([name, 'true', 'currentColor', 'none', '20']);
      expect(svg.getAttribute('viewBox')).toBe(name === 'PaperclipIcon' ? '0 0 20 20' : '0 0 16 16');
      expect(svg.childElementCount).toBeGreaterThan(0);
      unmount();
    }
  });
});
