// Letter frames in Chromium: nothing remote loads before consent, nothing in a letter runs, links
// leave only as new windows, frames size themselves and load only near the view.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { browserSuite, lettersSettled, openPage, until } from './harness.mjs';
import { BLOCKED_GIF, hostileLetter, LINKS_LETTER } from './letters.mjs';

const suite = browserSuite(before, after, { images: true });

async function labPage() {
  const page = await openPage(suite.browser);
  await page.goto(`${suite.site.url}frame-lab.html`);
  await page.waitForFunction(() => typeof window.__showLetters === 'function');
  return page;
}

const show = (page, letters, feedHeight) =>
  page.evaluate(([l, f]) => window.__showLetters(l, f), [letters, feedHeight]);

// Lets every frame load and every measurement run.
const settle = async (page) => {
  await page.waitForLoadState('networkidle');
  await lettersSettled(page);
};

describe('the letter frame in Chromium', () => {
  it('loads no remote resource before consent, runs nothing, and loads the image after consent', async () => {
    const page = await labPage();
    suite.images.paths.length = 0;
    await show(page, [{ html: hostileLetter(suite.images.host) }]);
    await page.frameLocator('.email-frame').locator('#consent').waitFor({ state: 'attached' });
    await page.frameLocator('.email-frame').locator('#submit').click();
    await page.frameLocator('.email-frame').locator('#js').click();
    await settle(page);
    assert.deepEqual(suite.images.paths, []);
    assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
    await page.screenshot({ path: 'test-artifacts/letter-blocked.png' });

    await show(page, [{ html: hostileLetter(suite.images.host), loadRemoteImages: true }]);
    await settle(page);
    assert.ok(suite.images.paths.includes('/consent.png'), suite.images.paths.join(' '));
    const consent = await page.frameLocator('.email-frame').locator('#consent');
    assert.equal(await consent.getAttribute('src'), `http://${suite.images.host}/consent.png`);
    assert.equal(await consent.getAttribute('data-blocked'), null);
    assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
    await page.context().close();
  });

  it('keeps its own style sheet under its policy and stays white in the dark theme', async () => {
    const page = await labPage();
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    await show(page, [{ html: '<p>Текст <a href="https://example.org">ссылка</a></p><blockquote>цитата</blockquote>' }]);
    await settle(page);
    const looks = await page.evaluate(() => {
      const frame = document.querySelector('.email-frame');
      const doc = frame.contentDocument;
      const style = (el) => doc.defaultView.getComputedStyle(el);
      return {
        frameBackground: getComputedStyle(frame).backgroundColor,
        bodyMargin: style(doc.body).margin,
        bodyBackground: style(doc.body).backgroundColor,
        link: style(doc.querySelector('a')).color,
        quoteBorder: style(doc.querySelector('blockquote')).borderLeftColor,
      };
    });
    assert.deepEqual(looks, {
      frameBackground: 'rgb(255, 255, 255)', bodyMargin: '0px', bodyBackground: 'rgb(255, 255, 255)',
      link: 'rgb(43, 124, 211)', quoteBorder: 'rgb(215, 220, 227)',
    });
    await page.screenshot({ path: 'test-artifacts/letter-dark.png' });
    await page.context().close();
  });

  it('turns each link click into one new window; the shell opens only web and mail addresses', async () => {
    const page = await labPage();
    // Stands in for the shell's new-window policy: every window is refused, web and mail
    // addresses go to the opener. The page's own origin stands for the shell's scheme.
    const opened = [];
    const windows = [];
    // A new window's first request comes before its frame exists.
    const inPage = (r) => {
      try {
        return r.frame().page() === page;
      } catch {
        return false;
      }
    };
    page.context().on('request', (r) => {
      if (!r.isNavigationRequest() || inPage(r)) return;
      windows.push(r.url());
      if (/^(https?|mailto):/i.test(r.url()) && !r.url().startsWith(suite.site.url)) opened.push(r.url());
    });
    // A window still open when the test closes its context goes with it.
    page.context().on('page', (popup) => void popup.waitForTimeout(300).then(() => popup.close()).catch(() => {}));
    await page.context().route(/^https?:\/\/(?!127\.0\.0\.1)/, (r) => r.fulfill({ body: 'outside' }));
    await show(page, [{ html: LINKS_LETTER }]);
    const frame = page.frameLocator('.email-frame');
    const cases = [
      ['#https', ['https://example.org/a?b=1']],
      ['#upper', ['https://example.org/UP']],
      ['#bold', ['https://example.org/inner']],
      ['#mail', ['mailto:x@example.org']],
      ['#relative', []],
      ['#js', []],
      ['#file', []],
    ];
    for (const [selector, expected] of cases) {
      opened.length = 0;
      windows.length = 0;
      await frame.locator(selector).click();
      // A window that should open is waited for; one that should not gets half a second to show up.
      if (expected.length > 0) await until(() => opened.length >= expected.length);
      else await page.waitForTimeout(500);
      assert.deepEqual(opened, expected, selector);
      assert.ok(windows.length <= 1, `${selector}: ${windows.join(' ')}`);
    }
    // Neither the page nor the letter's frame navigated.
    assert.ok(page.url().endsWith('frame-lab.html'));
    assert.equal(page.frames()[1].url(), 'about:srcdoc');
    assert.ok(await frame.locator('#https').isVisible());
    await page.context().close();
  });

  it('sizes itself to its content with a 48 px floor and reports each change', async () => {
    const page = await labPage();
    await page.evaluate(() => {
      window.__resizes = [];
      addEventListener('email-frame-resize', (e) => window.__resizes.push({ ...e.detail, frameTop: document.querySelectorAll('.email-frame')[0].getBoundingClientRect().top }));
    });
    await show(page, [
      { html: '<div style="height:700px">высокое</div>', initialHeight: 120 },
      { html: '<span>коротко</span>', initialHeight: 120 },
    ]);
    await settle(page);
    const heights = await page.$$eval('.email-frame', (fs) => fs.map((f) => f.getBoundingClientRect().height));
    assert.deepEqual(heights, [700, 48]);
    const resizes = await page.evaluate(() => window.__resizes);
    assert.deepEqual(resizes.map((r) => r.delta).sort((a, b) => a - b), [-72, 580]);
    const first = resizes.find((r) => r.delta === 580);
    assert.equal(first.top, first.frameTop);

    // Growth inside the letter (an image arriving, a font) is followed too.
    await page.evaluate(() => {
      document.querySelector('.email-frame').contentDocument.querySelector('div').style.height = '900px';
    });
    await page.waitForFunction(() => document.querySelector('.email-frame').getBoundingClientRect().height === 900);
    await page.context().close();
  });

  it('gives a blocked image without both sizes a low placeholder and keeps the size the letter gives', async () => {
    const page = await labPage();
    const blocked = (id, sizes) => `<img id="${id}" src="${BLOCKED_GIF}" data-remote-src="http://example.org/${id}.png" data-blocked="1" ${sizes}>`;
    await show(page, [{ html: `<p>Выписка по счёту</p>${[
      blocked('width-only', 'width="560"'), blocked('both', 'width="300" height="120"'), blocked('none', ''),
      blocked('height-only', 'height="400"'),
    ].map((img) => `<div>${img}</div>`).join('')}` }]);
    await settle(page);
    const boxes = await page.frameLocator('.email-frame').locator('img').evaluateAll((imgs) =>
      Object.fromEntries(imgs.map((i) => [i.id, [Math.round(i.getBoundingClientRect().width), Math.round(i.getBoundingClientRect().height)]])));
    const body = await page.frameLocator('.email-frame').locator('body').evaluate((b) => b.clientWidth);
    assert.deepEqual(boxes, {
      'width-only': [Math.min(560, body), 60], both: [300, 120], none: [body, 60], 'height-only': [body, 60],
    });
    await page.screenshot({ path: 'test-artifacts/letter-blocked-sizes.png' });
    await page.context().close();
  });

  it('holds a sized placeholder far outside the feed and loads the letter when scrolled near', async () => {
    const page = await labPage();
    await show(page, [
      { html: '<div style="height:300px">первое</div>' },
      { html: '<div style="height:200px">далёкое</div>', spaceBefore: 3000, initialHeight: 150 },
    ], 600);
    await settle(page);
    const state = () => page.$$eval('.email-frame', (fs) => fs.map((f) => ({
      loaded: f.tagName === 'IFRAME', height: f.getBoundingClientRect().height })));
    assert.deepEqual(await state(), [{ loaded: true, height: 300 }, { loaded: false, height: 150 }]);
    await page.evaluate(() => { document.querySelector('.conv-body').scrollTop = 3000; });
    await page.waitForFunction(() => document.querySelectorAll('.email-frame')[1].getBoundingClientRect().height === 200);
    await page.evaluate(() => { document.querySelector('.conv-body').scrollTop = 0; });
    await page.waitForFunction(() => document.querySelectorAll('.email-frame')[1].tagName === 'DIV');
    assert.deepEqual(await state(), [{ loaded: true, height: 300 }, { loaded: false, height: 200 }]);

    // Near again, the letter keeps its height while its document loads anew: it neither shrinks to the
    // floor nor reports a change (each would move the feed under the reader).
    await page.evaluate(() => {
      window.__resizes = [];
      addEventListener('email-frame-resize', (e) => window.__resizes.push(e.detail.delta));
      document.querySelector('.conv-body').scrollTop = 3000;
    });
    await page.waitForFunction(() => document.querySelectorAll('.email-frame')[1].tagName === 'IFRAME');
    await settle(page);
    assert.deepEqual((await state())[1], { loaded: true, height: 200 });
    assert.deepEqual(await page.evaluate(() => window.__resizes), []);
    await page.context().close();
  });

  it('shows inline images from attachments and leaves other references alone', async () => {
    const page = await labPage();
    const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
    await page.evaluate((p) => window.__fake.answer('attachment_url', (a) => (a.id === 7 ? `data:image/png;base64,${p}` : null)), png);
    const att = (id, contentId) => ({ id, messageId: 1, filename: `${id}.png`, contentType: 'image/png', sizeBytes: 70,
      isDownloaded: true, isInline: true, contentId, isImage: true });
    await show(page, [{
      html: '<img id="a" src="cid:Logo@X" width="30" height="30"><img id="b" src="cid:logo@x0"><img id="c" src="cid:other">',
      attachments: [att(7, '<logo@x>'), att(8, '<other>')],
    }]);
    const frame = page.frameLocator('.email-frame');
    await frame.locator('#a[src^="data:image/png"]').waitFor({ state: 'attached' });
    assert.equal(await frame.locator('#b').getAttribute('src'), 'cid:logo@x0');
    assert.equal(await frame.locator('#c').getAttribute('src'), 'cid:other');
    await page.context().close();
  });
});
