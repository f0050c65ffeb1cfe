// The open conversation in Chromium over the fake backend: where the feed scrolls while letters load
// and grow, older pages that keep the reader's place, the history notes, sending, and remote images
// of a letter's quote.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { argumentFaults, browserSuite, lettersSettled, openPage, until } from './harness.mjs';

const suite = browserSuite(before, after, { images: true });

async function openChat(title, { query = '', setup } = {}) {
  const page = await openPage(suite.browser);
  await page.goto(`${suite.site.url}test.html?fixture=conversation${query}`);
  await page.locator('.chat-row').first().waitFor();
  if (setup) await page.evaluate(setup, suite.images.host);
  await page.locator('.chat-row', { hasText: title }).first().click();
  await page.locator('.msg').first().waitFor();
  return page;
}

// Position of an element's top edge inside the feed's visible area.
const topInFeed = (page, selector) => page.evaluate((sel) => {
  const feed = document.querySelector('.conv-body').getBoundingClientRect();
  return document.querySelector(sel).getBoundingClientRect().top - feed.top;
}, selector);

const feed = (page) => page.evaluate(() => {
  const b = document.querySelector('.conv-body');
  return { top: b.scrollTop, height: b.scrollHeight, view: b.clientHeight, fromBottom: b.scrollHeight - b.scrollTop - b.clientHeight };
});

describe('the conversation in Chromium', () => {
  it('opens at the newest message and stays there while letters above load and grow', async () => {
    const page = await openChat('Иван Смирнов');
    // At least 1.6 s after opening, and until the letters have loaded and settled.
    await Promise.all([page.waitForTimeout(1600), lettersSettled(page)]);
    const first = await topInFeed(page, '.msg:last-of-type');
    await lettersSettled(page);
    const then = await topInFeed(page, '.msg:last-of-type');
    assert.ok(Math.abs(then - first) <= 1, `${first} → ${then}`);
    assert.ok((await feed(page)).fromBottom < 2);
    assert.equal(await page.locator('.scroll-down').count(), 0);
    assert.ok(await page.locator('.email-frame').count() > 10);
    await page.screenshot({ path: 'test-artifacts/conversation-open.png' });
    assert.deepEqual(await argumentFaults(page), []);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  it('the first frame of an opened chat draws every message in view; those out of view follow without moving it', async () => {
    const page = await suite.open('fixture=conversation');
    // Clicked in an animation callback; a message posted from it is handled once that frame is painted.
    const first = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => {
      [...document.querySelectorAll('.chat-row')].find((r) => r.textContent.includes('Сообщение 400')).click();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        const feed = document.querySelector('.conv-body');
        const view = feed.getBoundingClientRect();
        const all = [...document.querySelectorAll('.msg')];
        const inView = all.filter((m) => m.getBoundingClientRect().bottom > view.top && m.getBoundingClientRect().top < view.bottom);
        done({
          messages: all.length, waiting: document.querySelectorAll('.msg-placeholder').length, inView: inView.length,
          undrawnInView: inView.filter((m) => !m.querySelector('.bubble')).length,
          fromBottom: feed.scrollHeight - feed.scrollTop - feed.clientHeight, lastTop: all.at(-1).getBoundingClientRect().top,
        });
      };
      channel.port2.postMessage(0);
    })));
    assert.equal(first.messages, 200);
    assert.ok(first.waiting > 100, `${first.waiting} messages wait`);
    assert.ok(first.inView >= 5 && first.undrawnInView === 0, JSON.stringify(first));
    assert.ok(first.fromBottom < 2);
    assert.ok(await until(() => page.evaluate(() => !document.querySelector('.msg-placeholder'))));
    assert.equal(await page.locator('.msg .bubble').count(), 200);
    await lettersSettled(page);
    const last = await page.evaluate(() => [...document.querySelectorAll('.msg')].at(-1).getBoundingClientRect().top);
    assert.ok(Math.abs(last - first.lastTop) <= 1, `${first.lastTop} → ${last}`);
    assert.ok((await feed(page)).fromBottom < 2);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  it('an older page keeps the message the reader looks at in place; the notes follow the history', async () => {
    const page = await openChat('Иван Смирнов', { query: '&hold=sync_older' });
    await lettersSettled(page);
    // The reader scrolls up with the wheel to just outside the zone that asks for older pages, and the
    // letters there load and settle.
    await page.locator('.conv-body').hover();
    await page.mouse.wheel(0, -400);
    await page.evaluate(() => { document.querySelector('.conv-body').scrollTop = 130; });
    await lettersSettled(page);
    const count = () => page.locator('.msg').count();
    const shownBefore = await count();
    await page.evaluate(() => { document.querySelector('.conv-body').scrollTop = 100; });
    const anchor = await page.evaluate(() => {
      const feed = document.querySelector('.conv-body').getBoundingClientRect();
      const seen = [...document.querySelectorAll('.msg')].find((m) => m.getBoundingClientRect().top > feed.top);
      return `#${seen.id}`;
    });
    const before = await topInFeed(page, anchor);
    await page.waitForFunction((n) => document.querySelectorAll('.msg').length > n, shownBefore);
    const afterLoad = await topInFeed(page, anchor);
    await lettersSettled(page);
    const afterGrowth = await topInFeed(page, anchor);
    assert.ok(Math.abs(afterLoad - before) <= 1, `${before} → ${afterLoad}`);
    assert.ok(Math.abs(afterGrowth - before) <= 1, `${before} → ${afterGrowth}`);
    assert.equal(await page.locator('.scroll-down').count(), 1);

    // The next page, then an empty one: the older mail is fetched from the server meanwhile.
    for (let shown = await count(); shown < 400; shown = await count()) {
      await page.evaluate(() => { document.querySelector('.conv-body').scrollTop = 10; });
      await page.waitForFunction((n) => document.querySelectorAll('.msg').length > n, shown);
      await lettersSettled(page, 10);
    }
    await page.evaluate(() => { document.querySelector('.conv-body').scrollTop = 10; });
    await page.getByText('Загружаем историю…').waitFor();
    await page.evaluate(() => window.__fake.release('sync_older'));
    await page.getByText('Начало переписки').waitFor();
    assert.equal(await page.getByText('Загружаем историю…').count(), 0);

    await page.locator('.scroll-down').click();
    await page.waitForFunction(() => {
      const b = document.querySelector('.conv-body');
      return b.scrollHeight - b.scrollTop - b.clientHeight < 2;
    });
    await page.locator('.scroll-down').waitFor({ state: 'detached' });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  // A thread whose stored letters leave gaps the server fills (the user's replies kept in another
  // folder): the first history load brings only letters between those in view, so the reader is still
  // at the top, where scrolling up moves nothing; the next older page must come without another scroll.
  it('a history load that only filled gaps in view goes on to the older letters by itself', async () => {
    const page = await openChat('Иван Смирнов', { setup: () => {
      const fake = window.__fake;
      const thread = fake.data.messages.filter((m) => m.chatId === 21).sort((a, b) => a.date.localeCompare(b.date));
      const n = thread.length;
      const kept = (i) => i >= n - 20 || (i >= n - 80 && i % 2 === 0);
      const gaps = (from, to) => thread.filter((m, i) => i >= from && i < to && !kept(i));
      const batches = [gaps(n - 80, n - 50), gaps(n - 50, n - 20), thread.slice(0, n - 80)];
      fake.data.messages = fake.data.messages.filter((m) => m.chatId !== 21 || kept(thread.indexOf(m)));
      fake.answer('sync_older', (_args, data) => {
        const batch = batches.shift() ?? [];
        data.messages = [...data.messages, ...batch].sort((a, b) => a.date.localeCompare(b.date));
        return batch.length;
      });
    } });
    await lettersSettled(page);
    assert.equal(await page.locator('.msg').count(), 50);
    await page.evaluate(() => { document.querySelector('.conv-body').scrollTop = 10; });
    await page.waitForFunction(() => document.querySelectorAll('.msg').length > 80, null, { timeout: 15_000 });
    assert.equal(await page.evaluate(() => window.__fake.callsOf('sync_older').length), 3);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  it('a letter above the view that grows moves the feed with it while the reader is scrolled away', async () => {
    const page = await openChat('Иван Смирнов');
    await lettersSettled(page);
    await page.locator('.conv-body').hover();
    await page.mouse.wheel(0, -1500);
    await page.waitForFunction(() => document.querySelector('.scroll-down'));
    await lettersSettled(page);
    const frameAbove = await page.evaluate(() => {
      const feed = document.querySelector('.conv-body').getBoundingClientRect();
      const frames = [...document.querySelectorAll('iframe.email-frame')].filter((f) => f.getBoundingClientRect().bottom < feed.top);
      const frame = frames.at(-1);
      frame.contentDocument.body.insertAdjacentHTML('beforeend', '<div style="height:200px">вставка</div>');
      return frames.length;
    });
    assert.ok(frameAbove > 0);
    const seen = await page.evaluate(() => {
      const feed = document.querySelector('.conv-body').getBoundingClientRect();
      return `#${[...document.querySelectorAll('.msg')].find((m) => m.getBoundingClientRect().top > feed.top).id}`;
    });
    const before = await topInFeed(page, seen);
    await lettersSettled(page);
    assert.ok(Math.abs((await topInFeed(page, seen)) - before) <= 1);
    await page.context().close();
  });

  it('at the bottom, a letter that grows pins the feed again 300 ms after its last growth', async () => {
    const page = await openChat('Иван Смирнов');
    await lettersSettled(page);
    assert.ok((await feed(page)).fromBottom < 2);
    const seen = await page.evaluate(() => new Promise((done) => {
      const body = document.querySelector('.conv-body');
      const fromBottom = () => body.scrollHeight - body.scrollTop - body.clientHeight;
      addEventListener('email-frame-resize', (e) => {
        const grown = { at: performance.now(), delta: e.detail.delta, fromBottom: fromBottom() };
        const poll = () => (fromBottom() < 2 ? done({ ...grown, pinnedAfter: performance.now() - grown.at }) : requestAnimationFrame(poll));
        poll();
      }, { once: true });
      const frames = [...document.querySelectorAll('iframe.email-frame')].filter((f) => f.contentDocument?.body);
      frames.at(-1).contentDocument.body.insertAdjacentHTML('beforeend', '<div style="height:200px">вставка</div>');
    }));
    assert.ok(seen.delta >= 199 && seen.fromBottom >= 199, JSON.stringify(seen));
    assert.ok(seen.pinnedAfter >= 290, JSON.stringify(seen));
    await page.context().close();
  });

  it('a composer that grows keeps the newest message in view, and the scroll-down button above the composer', async () => {
    const page = await openChat('Иван Смирнов');
    await lettersSettled(page);
    // A reply banner and eight lines of text take about 190 px from the feed.
    await page.locator('.msg.in').last().click({ button: 'right' });
    await page.locator('.composer-reply').waitFor();
    const box = page.getByRole('textbox', { name: 'Сообщение' });
    await box.fill('строка\n'.repeat(8));
    await until(async () => (await box.boundingBox()).height > 100);
    await page.waitForTimeout(100);
    assert.ok((await feed(page)).fromBottom < 2, JSON.stringify(await feed(page)));
    // Scrolled away, the button floats over the feed, not over the text being written.
    await page.locator('.conv-body').hover();
    await page.mouse.wheel(0, -600);
    await page.locator('.scroll-down').waitFor();
    const [button, composer] = await Promise.all([page.locator('.scroll-down').boundingBox(), page.locator('.composer').boundingBox()]);
    assert.ok(button.y + button.height < composer.y, `button ${JSON.stringify(button)}, composer ${JSON.stringify(composer)}`);
    await page.screenshot({ path: 'test-artifacts/conversation-tall-composer.png' });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  it('a search hit opens its chat with the found letter in the middle of the feed, kept there while letters load', async () => {
    const page = await suite.open('fixture=conversation');
    await page.getByRole('textbox', { name: 'Поиск по почте' }).fill('сообщение 250.');
    await page.locator('.search-hit').first().click();
    await page.locator('#msg-1249').waitFor();
    await lettersSettled(page);
    const offCentre = await page.evaluate(() => {
      const feed = document.querySelector('.conv-body').getBoundingClientRect();
      const found = document.querySelector('#msg-1249').getBoundingClientRect();
      return found.top + found.height / 2 - (feed.top + feed.height / 2);
    });
    assert.ok(Math.abs(offCentre) <= 2, `off the middle by ${offCentre} px`);
    await page.screenshot({ path: 'test-artifacts/conversation-jump.png' });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  it('sends with a pending bubble, and a failed send gives the text back with one toast', async () => {
    const page = await openChat('Книжный клуб', { query: '&hold=send_mail' });
    const box = page.getByRole('textbox', { name: 'Сообщение в «Книжный клуб»' });
    await box.fill('Читаю уже');
    await box.press('Enter');
    await page.getByText('отправляется…').waitFor();
    assert.equal(await box.inputValue(), '');
    await page.screenshot({ path: 'test-artifacts/conversation-pending.png' });
    await page.evaluate(() => {
      window.__fake.fail('send_mail', 'сервер отказал', 1);
      window.__fake.release('send_mail');
    });
    await page.getByText('Не удалось отправить: сервер отказал').waitFor();
    assert.equal(await box.inputValue(), 'Читаю уже');
    assert.equal(await page.getByText('отправляется…').count(), 0);
    // The stored copy joins the chat, as the program's send does.
    await page.evaluate(() => window.__fake.answer('send_mail', (a, d) => {
      const stored = { ...d.messages.find((m) => m.id === 3001), id: 5000, fromMe: true, text: a.mail.bodyText,
        date: '2026-12-15T11:00:00Z', messageIdHeader: '<sent@x>' };
      d.messages.push(stored);
      return stored.id;
    }));
    await box.press('Enter');
    await page.locator('#msg-5000 .bubble-check').waitFor();
    assert.equal(await page.locator('.bubble-draft').textContent(), 'Черновик');
    // The composer grows with its text up to 180 px.
    await box.fill('строка\n'.repeat(30));
    assert.equal((await box.boundingBox()).height, 180);
    await page.context().close();
  });

  it('a letter\'s expanded quote loads nothing remote until the images are allowed', async () => {
    suite.images.paths.length = 0;
    const page = await openChat('Книжный клуб', {
      setup: (host) => {
        const gif = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
        const m = window.__fake.data.messages.find((x) => x.id === 3002);
        m.html = `<table><tr><td>Письмо <img src="${gif}" data-remote-src="http://${host}/letter.png" data-blocked="1" width="10" height="10"></td></tr></table>`;
        m.hidden = { signature: null, noiseRemoved: 0,
          quote: `<blockquote><img src="http://${host}/quote-raw.png"><img src="${gif}" data-remote-src="http://${host}/quote.png" data-blocked="1" width="10" height="10"><div style="background:url(http://${host}/quote-bg.png)">цитата</div></blockquote>` };
      },
    });
    await page.getByRole('button', { name: 'Показать скрытое' }).click();
    await page.locator('.hidden-body-html .email-frame').waitFor();
    await lettersSettled(page);
    assert.deepEqual(suite.images.paths, []);
    await page.screenshot({ path: 'test-artifacts/conversation-quote.png' });
    await page.getByRole('button', { name: 'Показать изображения' }).click();
    const allowed = () => suite.images.paths.filter((p) => p === '/letter.png' || p === '/quote.png').sort();
    await until(() => allowed().length === 2);
    assert.deepEqual(allowed(), ['/letter.png', '/quote.png']);
    await page.context().close();
  });
});
