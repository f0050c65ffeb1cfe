// Synchronisation in Chromium over the fake backend: the first poll with its status pill, the guard
// against a second run, progress texts, the finishing toasts and the error toast's repeat window.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { ARTIFACTS, argumentFaults, browserSuite, openPage as openSuitePage } from './harness.mjs';

const suite = browserSuite(before, after);
const openPage = (options) => openSuitePage(suite.browser, options);

const syncCalls = (page) => page.evaluate(() => window.__fake.callsOf('sync_all').map((c) => c.args.limit));
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
const progress = (state, phase, message = null) => ({ accountId: 1, state, phase, done: 0, total: 0, message });

describe('synchronisation in Chromium', () => {
  it('the poll shows the pill, a shortcut meanwhile does nothing, and progress names the folder', async () => {
    const page = await openPage();
    await page.goto(`${suite.site.url}test.html?hold=sync_all`);
    await page.locator('.chat-row').first().waitFor();
    const pill = page.locator('.status-pill');
    await pill.getByText('Синхронизация…').waitFor();
    assert.deepEqual(await syncCalls(page), [100]);
    await page.keyboard.press('Control+r');
    await emit(page, 'tray-sync', null);
    assert.deepEqual(await syncCalls(page), [100]);

    await emit(page, 'sync-progress', progress('syncing', 'folder:Входящие'));
    await pill.getByText('Синхронизация: Входящие').waitFor();
    const box = await pill.boundingBox();
    assert.ok(Math.abs(box.x + box.width / 2 - 640) <= 1 && 840 - (box.y + box.height) === 12, JSON.stringify(box));
    await page.screenshot({ path: join(ARTIFACTS, 'sync-pill.png') });

    await page.evaluate(() => window.__fake.release('sync_all'));
    await pill.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.toast').count(), 0);

    await page.keyboard.press('Control+r');
    await page.locator('.toast.success').getByText('Синхронизация завершена').waitFor();
    assert.deepEqual(await syncCalls(page), [100, 300]);
    assert.deepEqual(await argumentFaults(page), []);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  it('an error of a run shows one toast for repeats; the pill can be hidden', async () => {
    const page = await openPage();
    await page.goto(`${suite.site.url}test.html?fixture=one-account&hold=sync_all`);
    await page.locator('.status-pill').waitFor();
    await page.getByRole('button', { name: 'Скрыть' }).click();
    await page.locator('.status-pill').waitFor({ state: 'detached' });
    for (let i = 0; i < 3; i++) await emit(page, 'sync-progress', progress('error', 'error', 'IMAP: сервер не отвечает'));
    await page.locator('.toast.error').getByText('IMAP: сервер не отвечает').waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'sync-error-toast.png') });
    assert.equal(await page.locator('.toast').count(), 1);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});
