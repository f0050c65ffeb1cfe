// The built page in Chromium: the real dist without a shell, and the interface over the fake backend.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { argumentFaults, launch, openPage, serve } from './harness.mjs';

let browser, dist, e2e;
before(async () => {
  [browser, dist, e2e] = await Promise.all([launch(), serve('dist'), serve('dist-e2e')]);
});
after(async () => {
  await browser?.close();
  await dist?.close();
  await e2e?.close();
});

describe('the page in Chromium', () => {
  it('outside the shell shows its sentence, runs under its policy and loads no inline script', async () => {
    const page = await openPage(browser);
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    await page.goto(dist.url);
    await page.getByText('WrenPost запускается только как настольное приложение.').waitFor();
    const html = await page.content();
    assert.doesNotMatch(html.split('<body>')[0], /<script(?![^>]*\bsrc=)[^>]*>/);
    assert.deepEqual(page.errors, []);
    assert.ok(requests.every((u) => u.startsWith(dist.url)), requests.join('\n'));
    await page.context().close();
  });

  // Rail tiles: all accounts, one per account, the add tile.
  for (const [fixture, rows, rail] of [['two-accounts', 4, 4], ['one-account', 2, 3]]) {
    it(`over the fake backend (${fixture}) shows the chat rows of the start-up`, async () => {
      const page = await openPage(browser);
      await page.goto(`${e2e.url}test.html?fixture=${fixture}`);
      await page.locator('.chat-row').first().waitFor();
      assert.equal(await page.locator('.chat-row').count(), rows);
      assert.equal(await page.locator('.rail-item').count(), rail);
      assert.deepEqual(await argumentFaults(page), []);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }

  it('a failing start-up call shows the error and "Повторить" starts again', async () => {
    const page = await openPage(browser);
    await page.goto(`${e2e.url}test.html?fail=list_accounts`);
    await page.getByRole('alert').getByText('сбой команды list_accounts').waitFor();
    await page.getByRole('button', { name: 'Повторить' }).click();
    await page.locator('.chat-row').first().waitFor();
    await page.context().close();
  });
});
