// The interface's behaviour in Chromium over the fake backend: formatters under the browser's ICU,
// column resizing with real pointer events, shortcuts, the live system theme, and screenshots.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { ARTIFACTS, argumentFaults, browserSuite, openPage } from './harness.mjs';

const suite = browserSuite(before, after);

// Starts the page with some stored settings changed before get_settings answers.
async function start(settings = {}, { viewport, query = '' } = {}) {
  const page = await openPage(suite.browser, { timezoneId: 'Europe/Moscow', locale: 'ru-RU', ...(viewport ? { viewport } : {}) });
  await page.goto(`${suite.site.url}test.html?hold=get_settings${query}`);
  await page.waitForFunction(() => window.__fake?.heldCount('get_settings') > 0);
  await page.evaluate((s) => {
    Object.assign(window.__fake.data.settings, s);
    window.__fake.release('get_settings');
  }, settings);
  await page.locator('.chat-row').first().waitFor();
  return page;
}

// The computed background of the chat search box, its field, the filter chips and every rail button,
// once their colour transitions have ended.
async function controlBackgrounds(page) {
  return page.evaluate(async () => {
    await Promise.all(document.getAnimations().map((a) => a.finished));
    const found = {};
    const selectors = ['.search-box', '.search-box input', '.chats-filters .chip', '.rail .rail-item', '.rail .icon-btn'];
    for (const selector of selectors) {
      document.querySelectorAll(selector).forEach((el, i) => {
        found[`${selector} #${i}`] = getComputedStyle(el).backgroundColor;
      });
    }
    return found;
  });
}

// A colour that, laid over the dark page, stays clearly dark (no channel above the middle).
function isDarkOrClear(colour) {
  const [r, g, b, a = 1] = colour.match(/[\d.]+/g).map(Number);
  const page = [20, 23, 27];
  return [r, g, b].every((c, i) => a * c + (1 - a) * page[i] < 128);
}

const widthOf = (page, selector) => page.locator(selector).evaluate((el) => el.getBoundingClientRect().width);
const saves = (page) => page.evaluate(() => window.__fake.callsOf('save_settings').map((c) => c.args.settings));

describe('in Chromium', () => {
  it('formatter tables give the same texts under the browser ICU', async () => {
    const page = await openPage(suite.browser, { timezoneId: 'Europe/Moscow', locale: 'ru-RU' });
    await page.goto(`${suite.site.url}test.html?fixture=no-accounts`);
    await page.waitForFunction(() => typeof window.__formatMismatches === 'function');
    assert.deepEqual(await page.evaluate(() => window.__formatMismatches()), []);
    await page.context().close();
  });

  it('dragging the list resizer clamps at 520 and 240 px and stores the record once per drag', async () => {
    const page = await start();
    const box = await page.locator('.resizer').first().boundingBox();
    const y = box.y + 200;
    await page.mouse.move(box.x + 2, y);
    await page.mouse.down();
    await page.mouse.move(box.x + 600, y, { steps: 4 });
    assert.equal(await widthOf(page, '.chats'), 520);
    await page.mouse.move(box.x - 400, y, { steps: 4 });
    assert.equal(await widthOf(page, '.chats'), 240);
    assert.deepEqual(await saves(page), []);
    await page.mouse.up();
    const stored = await saves(page);
    assert.equal(stored.length, 1);
    assert.equal(stored[0].chatListWidth, 240);
    assert.equal(stored[0].theme, 'system');
    assert.equal(await page.evaluate(() => document.body.style.cursor), '');
    assert.deepEqual(await argumentFaults(page), []);
    await page.context().close();
  });

  for (const [how, finish] of [
    ['released outside the window', async (page, box) => {
      await page.mouse.move(1400, box.y + 100, { steps: 3 });
      await page.mouse.up();
    }],
    ['the window losing focus', (page) => page.evaluate(() => window.dispatchEvent(new Event('blur')))],
    ['a pointer cancel', (page) => page.locator('.resizer').first().dispatchEvent('pointercancel', { pointerId: 1, bubbles: true })],
  ]) {
    it(`a drag ended by ${how} stops following the pointer and stores once`, async () => {
      const page = await start();
      const box = await page.locator('.resizer').first().boundingBox();
      await page.mouse.move(box.x + 2, box.y + 100);
      await page.mouse.down();
      await page.mouse.move(box.x + 62, box.y + 100, { steps: 3 });
      await finish(page, box);
      const width = await widthOf(page, '.chats');
      await page.mouse.move(box.x - 50, box.y + 100, { steps: 3 });
      assert.equal(await widthOf(page, '.chats'), width);
      const stored = await saves(page);
      assert.equal(stored.length, 1);
      assert.equal(stored[0].chatListWidth, width);
      assert.equal(await page.evaluate(() => document.body.style.cursor), '');
      await page.mouse.up();
      await page.context().close();
    });
  }

  it('the info resizer widens the panel leftwards up to 560 px', async () => {
    const page = await start({ infoPanelOpen: true });
    await page.locator('.chat-row').first().click();
    const box = await page.locator('.resizer').nth(1).boundingBox();
    await page.mouse.move(box.x + 2, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x - 500, box.y + 100, { steps: 4 });
    await page.mouse.up();
    assert.equal(await widthOf(page, '.info'), 560);
    assert.equal((await saves(page))[0].infoPanelWidth, 560);
    await page.context().close();
  });

  it('at the 940 px minimum window the conversation keeps its room with both side columns wide', async () => {
    const page = await start({ infoPanelOpen: true, chatListWidth: 520, infoPanelWidth: 560 }, { viewport: { width: 940, height: 560 } });
    await page.locator('.chat-row').first().click();
    await page.locator('.info').waitFor();
    const [list, conv, info] = await Promise.all(['.chats', '.conv', '.info'].map((s) => widthOf(page, s)));
    assert.ok(conv >= 300, `conversation ${conv}px`);
    assert.ok(list >= 240 && info >= 240, `list ${list}px, info ${info}px`);
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 940);
    await page.screenshot({ path: join(ARTIFACTS, 'layout-940.png') });
    await page.context().close();
  });

  it('Ctrl+R synchronises and never reloads the page', async () => {
    const page = await start();
    await page.evaluate(() => (window.__stillHere = true));
    await page.keyboard.press('Control+r');
    await page.keyboard.press('Control+Shift+R');
    await page.waitForFunction(() => window.__fake.callsOf('sync_all').length > 0);
    assert.equal(await page.evaluate(() => window.__stillHere), true);
    await page.context().close();
  });

  it('the "system" theme follows a live change of the colour scheme', async () => {
    const page = await start({ theme: 'system' });
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    assert.equal(await theme(), 'dark');
    await page.context().close();
  });

  for (const theme of ['light', 'dark']) {
    for (const density of ['compact', 'comfortable']) {
      it(`screenshots: ${theme}, ${density}`, async () => {
        const page = await start({ theme, density, infoPanelOpen: true });
        await page.locator('.chat-row').first().click();
        const fs13 = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--fs-13').trim());
        assert.equal(fs13, density === 'compact' ? '13px' : '13.5px');
        const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
        assert.equal(bg, theme === 'light' ? 'rgb(255, 255, 255)' : 'rgb(20, 23, 27)');
        // Native controls (an open drop-down list, scroll bars) follow the theme too.
        assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), theme);
        if (theme === 'dark') {
          // Controls keep no light native look: each one's own background is dark (or none).
          const backgrounds = await controlBackgrounds(page);
          assert.ok(Object.keys(backgrounds).length >= 4, JSON.stringify(backgrounds));
          for (const [control, colour] of Object.entries(backgrounds)) assert.ok(isDarkOrClear(colour), `${control}: ${colour}`);
        }
        await page.screenshot({ path: join(ARTIFACTS, `app-${theme}-${density}.png`) });
        for (const dialog of ['0', '1']) {
          await page.goto(`${suite.site.url}test.html?gallery=1&theme=${theme}&density=${density}&dialog=${dialog}`);
          await page.getByRole('menu').waitFor();
          if (dialog === '1') await page.getByRole('dialog', { name: 'Диалог' }).waitFor();
          // Toasts and the info alert keep their own size: the panel's "info" rules stay with the panel.
          for (const sel of ['.toast.info', '.alert.info']) assert.ok((await widthOf(page, sel)) < 440, sel);
          // The menu's and the dialog's entry animations end before the picture is taken.
          await page.evaluate(() => Promise.all(document.getAnimations()
            .filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished)));
          await page.screenshot({ path: join(ARTIFACTS, `controls-${theme}-${density}${dialog === '1' ? '-dialog' : ''}.png`) });
        }
        assert.deepEqual(page.errors, []);
        await page.context().close();
      });
    }
  }
});
