// Keyboard and screen-reader basics in Chromium over the fake backend: axe-core on every screen and
// dialog, dialogs that take, keep and give back the focus, the chat list and its menu without a mouse,
// and a visible mark on whatever has the focus.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { axeViolations, contrastShortfalls } from './axe.mjs';
import { ARTIFACTS, browserSuite, openPage } from './harness.mjs';

const suite = browserSuite(before, after);

// What has the focus: its role or tag, its name, and the dialog or menu it is in.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return {
    tag: el?.tagName.toLowerCase(),
    name: el?.getAttribute('aria-label') || el?.textContent?.trim().slice(0, 40) || '',
    dialog: el?.closest('[role="dialog"]')?.getAttribute('aria-label') ?? null,
    menu: !!el?.closest('[role="menu"]'),
    row: el?.closest('.chat-row')?.dataset.chatId ?? null,
  };
});

async function firstRun(theme) {
  const page = await openPage(suite.browser);
  await page.goto(`${suite.site.url}test.html?fixture=no-accounts`);
  await page.getByRole('heading', { name: 'Подключите почтовый ящик' }).waitFor();
  await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
  return page;
}

describe('axe-core on every screen', () => {
  for (const theme of ['dark', 'light']) {
    it(`finds no violation on any screen or dialog (${theme} theme)`, async (t) => {
      const seen = {};
      const contrast = {};
      const check = async (name, page) => {
        seen[name] = await axeViolations(page);
        contrast[name] = (await contrastShortfalls(page)).length;
      };
      let page = await suite.open('fixture=files-and-source');
      await page.evaluate((th) => { document.documentElement.dataset.theme = th; }, theme);
      await check('chat list', page);
      await page.locator('.chat-row', { hasText: 'Иван Смирнов' }).click();
      await page.getByRole('complementary', { name: 'Информация о чате' }).waitFor();
      await check('conversation with info panel', page);
      await page.locator('.chat-row').first().click({ button: 'right' });
      await page.getByRole('menu').waitFor();
      await check('chat menu', page);
      await page.keyboard.press('Escape');
      await page.locator('.rail .rail-item').nth(1).click({ button: 'right' });
      await check('account menu', page);
      await page.keyboard.press('Escape');
      await page.locator('.bubble-time').last().click();
      await page.getByRole('dialog', { name: 'Оригинальное письмо' }).waitFor();
      await check('raw message', page);
      await page.keyboard.press('Escape');
      await page.getByPlaceholder('Поиск по почте').fill('отчёт');
      await page.locator('.search-hit, .chat-list :text("Ничего не найдено")').first().waitFor();
      await check('search', page);
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: 'Настройки' }).click();
      for (const tab of ['Общие', 'Уведомления', 'Данные', 'О программе']) {
        await page.getByRole('dialog').getByRole('tab', { name: tab }).click();
        if (tab === 'Данные') await page.getByRole('dialog').getByText('На диске').waitFor();
        await check(`settings: ${tab}`, page);
      }
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: 'Добавить аккаунт' }).click();
      await check('add account', page);
      await page.getByRole('button', { name: 'Инструкция по шагам' }).click();
      await page.getByRole('dialog', { name: 'Как включить доступ к почте' }).waitFor();
      await check('provider guide', page);
      await page.screenshot({ path: join(ARTIFACTS, `a11y-guide-${theme}.png`) });
      await page.context().close();
      page = await firstRun(theme);
      await check('first run', page);
      await page.context().close();
      t.diagnostic(`text short of contrast, by screen: ${JSON.stringify(contrast)}`);
      assert.deepEqual(Object.entries(seen).filter(([, v]) => v.length > 0), []);
    });
  }
});

describe('dialogs and the keyboard', () => {
  // How each dialog is opened from the keyboard, what gets the focus inside, and what must get it back.
  const CASES = [
    { name: 'Настройки', open: async (p) => { await p.getByRole('button', { name: 'Настройки' }).focus(); await p.keyboard.press('Enter'); },
      opener: 'Настройки', first: 'div' },
    { name: 'Подключите почтовый ящик', open: async (p) => { await p.getByRole('button', { name: 'Добавить аккаунт' }).focus(); await p.keyboard.press('Enter'); },
      opener: 'Добавить аккаунт', first: 'input' },
    { name: 'Настройки', open: async (p) => { await p.locator('.chat-row').first().focus(); await p.keyboard.press('Control+,'); },
      opener: 'row', first: 'div' },
  ];
  for (const c of CASES) {
    it(`«${c.name}» opened from ${c.opener}: takes the focus, keeps Tab inside, Escape gives it back`, async () => {
      const page = await suite.open('fixture=two-accounts');
      await c.open(page);
      const dialog = page.getByRole('dialog', { name: c.name });
      await dialog.waitFor();
      await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]'));
      assert.equal((await focused(page)).tag, c.first);
      // Twice round the dialog forwards and once backwards: the focus never leaves it.
      const count = await dialog.evaluate((d) => d.querySelectorAll('button:not([disabled]), input, select, textarea, a[href]').length);
      for (const key of [...Array(count * 2).fill('Tab'), ...Array(count).fill('Shift+Tab')]) {
        await page.keyboard.press(key);
        const f = await focused(page);
        assert.equal(f.dialog, c.name, `${key} left the dialog for ${JSON.stringify(f)}`);
      }
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      const back = await focused(page);
      if (c.opener === 'row') assert.ok(back.row, JSON.stringify(back));
      else assert.equal(back.name, c.opener);
      await page.context().close();
    });
  }

  it('the provider guide over the add-account dialog: Escape closes one at a time, focus walks back', async () => {
    const page = await suite.open('fixture=two-accounts');
    await page.getByRole('button', { name: 'Добавить аккаунт' }).click();
    const guideButton = page.getByRole('button', { name: 'Инструкция по шагам' });
    await guideButton.focus();
    await page.keyboard.press('Enter');
    const guide = page.getByRole('dialog', { name: 'Как включить доступ к почте' });
    await guide.waitFor();
    assert.equal((await focused(page)).dialog, 'Как включить доступ к почте');
    for (let i = 0; i < 12; i += 1) {
      await page.keyboard.press('Tab');
      assert.equal((await focused(page)).dialog, 'Как включить доступ к почте');
    }
    await page.keyboard.press('Escape');
    await guide.waitFor({ state: 'detached' });
    assert.deepEqual(await focused(page).then((f) => [f.name, f.dialog]), ['Инструкция по шагам', 'Подключите почтовый ящик']);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    assert.equal((await focused(page)).name, 'Добавить аккаунт');
    await page.context().close();
  });

  it('the raw message opened by Enter on a time stamp closes on Escape back onto it', async () => {
    const page = await suite.open('fixture=files-and-source');
    await page.locator('.chat-row', { hasText: 'Иван Смирнов' }).click();
    const stamp = page.locator('.bubble-time').last();
    await stamp.focus();
    await page.keyboard.press('Enter');
    await page.getByRole('dialog', { name: 'Оригинальное письмо' }).waitFor();
    assert.equal((await focused(page)).dialog, 'Оригинальное письмо');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    assert.ok(await stamp.evaluate((el) => el === document.activeElement));
    await page.context().close();
  });
});

describe('the chat list without a mouse', () => {
  it('Tab reaches the rows, Enter opens a chat, the menu key opens its menu, arrows walk it', async () => {
    const page = await suite.open('fixture=two-accounts');
    await page.getByPlaceholder('Поиск по почте').focus();
    let f;
    for (let i = 0; i < 6 && !(f = await focused(page)).row; i += 1) await page.keyboard.press('Tab');
    assert.ok(f.row, `Tab from the search box never reached a row: ${JSON.stringify(f)}`);
    const row = f.row;
    await page.keyboard.press('Enter');
    await page.locator(`.chat-row.selected[data-chat-id="${row}"]`).waitFor();
    await page.locator('.composer textarea').waitFor();
    // The menu key (Shift+F10): the menu opens at the row with its first item focused.
    await page.locator(`.chat-row[data-chat-id="${row}"]`).focus();
    await page.keyboard.press('Shift+F10');
    const menu = page.getByRole('menu');
    await menu.waitFor();
    const items = await menu.getByRole('menuitem').allTextContents();
    const rowBox = await page.locator(`.chat-row[data-chat-id="${row}"]`).boundingBox();
    const menuBox = await menu.boundingBox();
    assert.ok(menuBox.x >= rowBox.x && menuBox.x < rowBox.x + rowBox.width, JSON.stringify({ rowBox, menuBox }));
    const walk = [];
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowUp', 'End', 'ArrowDown', 'Home', 'ArrowUp']) {
      await page.keyboard.press(key);
      walk.push(items.indexOf((await focused(page)).name));
    }
    const last = items.length - 1;
    assert.deepEqual(walk, [1, 2, 1, last, 0, 0, last]);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    assert.equal((await focused(page)).row, row);
    // Enter on an item acts and the focus goes back to the row.
    await page.keyboard.press('Shift+F10');
    await page.keyboard.press('ArrowDown');
    const pin = (await focused(page)).name;
    assert.match(pin, /^(Закрепить|Открепить)$/);
    await page.keyboard.press('Enter');
    await menu.waitFor({ state: 'detached' });
    await page.waitForFunction(() => window.__fake.callsOf('set_chat_flag').length === 1);
    assert.equal((await focused(page)).row, row);
    await page.context().close();
  });

  it('every element Tab reaches on the main screen shows that it has the focus', async () => {
    const page = await suite.open('fixture=two-accounts');
    await page.locator('.chat-row').first().click();
    await page.locator('.composer textarea').waitFor();
    // From the first control of the rail to the end of the page.
    // (moved there by the keyboard: after a click, a focus set by script is not marked, by design)
    await page.getByRole('button', { name: 'Все аккаунты' }).focus();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    const unmarked = [];
    const seen = new Set();
    for (let i = 0; i < 80; i += 1) {
      if (i > 0) await page.keyboard.press('Tab');
      const f = await page.evaluate(() => {
        const el = document.activeElement;
        if (el === document.body) return { key: 'body' };
        const style = getComputedStyle(el);
        // A field drawn without an outline marks the focus on its box instead.
        const box = el.closest('.search-box, .composer-inner');
        const boxMarked = box && getComputedStyle(box).borderColor !== getComputedStyle(box.parentElement).borderColor;
        return { key: el.outerHTML.slice(0, 80), marked: (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) || !!boxMarked };
      });
      if (f.key === 'body' || seen.has(f.key)) break;
      seen.add(f.key);
      if (!f.marked) unmarked.push(f.key);
    }
    assert.ok(seen.size > 10, `Tab reached only ${[...seen].join("\n")}`);
    assert.deepEqual(unmarked, []);
    await page.screenshot({ path: join(ARTIFACTS, 'a11y-focus.png') });
    await page.context().close();
  });
});
