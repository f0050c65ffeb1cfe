// The rail and the chat list in Chromium over the fake backend: marks and badges, menus kept inside
// the window, search with its typing pause on a test clock, and a list of thousands of chats.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { ARTIFACTS, argumentFaults, browserSuite, callsOf as calls } from './harness.mjs';

const suite = browserSuite(before, after);
const open = suite.open;

describe('rail and chat list in Chromium', () => {
  it('shows badges, dots, the own-message prefix and marks', async () => {
    const page = await open('fixture=two-accounts');
    const rail = page.getByRole('navigation', { name: 'Аккаунты' });
    assert.equal(await rail.getByRole('button', { name: 'Работа' }).locator('.badge').textContent(), '3');
    assert.equal(await rail.getByRole('button', { name: 'Личное' }).locator('.rail-dot.syncing').count(), 1);
    const mama = page.locator('.chat-row', { hasText: 'Мама' });
    assert.equal(await mama.locator('.chat-row-preview').textContent(), 'Вы: Приеду в субботу');
    assert.equal(await mama.locator('.mute-mark').count(), 1);
    assert.equal(await page.locator('.chat-row', { hasText: 'Иван Смирнов' }).locator('.pin-mark').count(), 1);
    // Picking one account shows the sum of all on the all-accounts tile.
    await rail.getByRole('button', { name: 'Работа' }).click();
    assert.equal(await rail.getByRole('button', { name: 'Все аккаунты' }).locator('.badge').textContent(), '4');
    await page.screenshot({ path: join(ARTIFACTS, 'rail-and-list.png') });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  for (const [what, point] of [['near the right edge', { x: 1270, y: 300 }], ['near the bottom', { x: 200, y: 830 }]]) {
    it(`a chat menu opened ${what} stays inside the window`, async () => {
      const page = await open('fixture=two-accounts', { viewport: { width: 1280, height: 840 } });
      // The pointer's place is what the menu follows; the row only gives the gesture.
      await page.locator('.chat-row').first().evaluate((row, p) => {
        row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: p.x, clientY: p.y }));
      }, point);
      const box = await page.getByRole('menu').boundingBox();
      assert.ok(box.x >= 8 && box.x + box.width <= 1280 - 8 + 0.5, JSON.stringify(box));
      assert.ok(box.y >= 8 && box.y + box.height <= 840 - 8 + 0.5, JSON.stringify(box));
      await page.screenshot({ path: join(ARTIFACTS, `chat-menu-${point.x}-${point.y}.png`) });
      await page.keyboard.press('Escape');
      assert.equal(await page.getByRole('menu').count(), 0);
      await page.context().close();
    });
  }

  it('Tab reaches the rows and Enter opens one', async () => {
    const page = await open('fixture=two-accounts');
    await page.locator('.chat-row').first().focus();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.locator('.chat-row.selected', { hasText: 'Ольга Кузнецова' }).waitFor();
    await page.context().close();
  });

  it('typing with short pauses searches once, Escape brings the chats back', async () => {
    const page = await open('fixture=two-accounts');
    const box = page.getByRole('textbox', { name: 'Поиск по почте' });
    // The page's timers run on a test clock held still (an installed clock alone keeps running with
    // real time), so a machine that stalls between two keystrokes cannot end the typing pause early:
    // the search pause passes only when the test says so.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    await box.pressSequentially('отчёт', { delay: 15 });
    assert.deepEqual(await calls(page, 'search'), []);
    await page.clock.runFor(1000);
    await page.locator('.search-hit').first().waitFor();
    assert.deepEqual(await calls(page, 'search'), [{ query: 'отчёт', accountId: null, limit: 40, offset: 0 }]);
    assert.match(await page.locator('.search-hit-chat').first().textContent(), /Иван Смирнов/);
    await page.screenshot({ path: join(ARTIFACTS, 'search-hits.png') });
    await box.press('Escape');
    assert.equal(await box.inputValue(), '');
    await page.locator('.chat-row').first().waitFor();
    assert.deepEqual(await argumentFaults(page), []);
    await page.context().close();
  });

  it('a failed search shows its error, not "nothing found"', async () => {
    const page = await open('fixture=two-accounts&fail=search');
    await page.getByRole('textbox', { name: 'Поиск по почте' }).fill('отчёт');
    assert.equal(await page.getByRole('alert').textContent(), 'Поиск не удался: сбой команды search');
    assert.equal(await page.getByText(/Ничего не найдено/).count(), 0);
    await page.context().close();
  });

  it('5,000 chats: every page is asked for, few rows are drawn, the unread filter and archive find chats far down', async () => {
    // The first poll's synchronisation is held: its reload would walk the pages again at a moment
    // that depends on the machine's speed.
    const page = await open('fixture=many-chats&hold=sync_all');
    await page.waitForFunction(() => window.__fake.callsOf('list_chats').length >= 25);
    const offsets = (await calls(page, 'list_chats')).map((args) => args.offset);
    assert.deepEqual(offsets, Array.from({ length: 25 }, (_, i) => i * 200));
    const drawn = await page.locator('.chat-row').count();
    assert.ok(drawn > 5 && drawn < 60, `rows drawn: ${drawn}`);
    await page.getByRole('button', { name: 'Непрочитанные' }).click();
    assert.deepEqual(await page.locator('.chat-row-title').allTextContents(), ['Собеседник 4801']);
    await page.getByRole('button', { name: 'Все', exact: true }).click();
    await page.getByRole('button', { name: 'Архив' }).click();
    await page.locator('.chats-title', { hasText: 'Архив' }).waitFor();
    await page.locator('.chat-row-title', { hasText: 'Собеседник 4501' }).waitFor();
    assert.equal(await page.locator('.chat-row').count(), 1);
    await page.getByRole('button', { name: 'Архив' }).click();
    // Scrolled to the end, the last chat is drawn.
    await page.locator('.chat-list').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await page.locator('.chat-row-title', { hasText: 'Собеседник 5000' }).waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'many-chats-end.png') });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});
