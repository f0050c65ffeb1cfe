// The chat info panel, the raw-message viewer and the settings dialog in Chromium over the fake backend.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { ARTIFACTS, argumentFaults, browserSuite, callsOf as calls } from './harness.mjs';

const suite = browserSuite(before, after);

// The page with every confirmation accepted and its text kept in `page.dialogs`.
async function open(query = '') {
  const page = await suite.open(query);
  page.dialogs = [];
  page.on('dialog', (d) => {
    page.dialogs.push(d.message());
    void d.accept();
  });
  return page;
}

describe('info panel in Chromium', () => {
  it('15 files in view: "Файлы (15)", 12 buttons, a click saves one; actions follow the flags', async () => {
    const page = await open('fixture=files-and-source');
    await page.locator('.chat-row', { hasText: 'Иван Смирнов' }).click();
    const panel = page.getByRole('complementary', { name: 'Информация о чате' });
    await panel.getByText('Файлы (15)').waitFor();
    assert.equal(await panel.locator('.info-file').count(), 12);
    // The large avatar takes its size and its initials' size from the style sheet.
    const avatar = await panel.locator('.info-hero .chat-avatar').evaluate((a) => {
      const s = getComputedStyle(a);
      return [s.width, s.height, s.fontSize];
    });
    assert.deepEqual(avatar, ['72px', '72px', '20px']);
    await panel.getByTitle('Сохранить «документ-3.pdf»').click();
    await page.waitForFunction(() => window.__fake.callsOf('save_attachment').length === 1);
    assert.deepEqual(await calls(page, 'save_attachment'), [{ id: 9003, suggestedName: 'документ-3.pdf' }]);
    assert.equal(await panel.getByRole('button', { name: 'Открепить' }).count(), 1);
    await page.screenshot({ path: join(ARTIFACTS, 'info-panel.png') });
    await panel.getByRole('button', { name: 'Открепить' }).click();
    await panel.getByRole('button', { name: 'Закрепить' }).waitFor();
    assert.deepEqual(await calls(page, 'set_chat_flag'), [{ id: 11, flag: 'pinned', value: false }]);
    await panel.getByRole('button', { name: 'Закрыть панель' }).click();
    assert.equal(await panel.count(), 0);
    assert.deepEqual(await argumentFaults(page), []);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

describe('raw-message viewer in Chromium', () => {
  it('draws a bounded part of a source of 3 million characters and copies all of it through the shell', async () => {
    const page = await open('fixture=files-and-source');
    await page.locator('.chat-row', { hasText: 'Иван Смирнов' }).click();
    // The last letter's time stamp opens its stored source.
    await page.locator('.bubble-time').last().click();
    const dialog = page.getByRole('dialog', { name: 'Оригинальное письмо' });
    await dialog.locator('.raw-hint', { hasText: 'Message-ID: <m902@example.org>' }).waitFor();
    await dialog.getByRole('button', { name: 'Исходник' }).click();
    const shown = await dialog.locator('pre').evaluate((el) => el.textContent.length);
    assert.equal(shown, 200_000);
    await dialog.getByText(/Показано начало: 200\s000 из 3\s000\s\d{3} символов/).waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'raw-viewer.png') });
    await dialog.getByRole('button', { name: 'Скопировать' }).click();
    await page.waitForFunction(() => window.__fake.clipboard.length > 3_000_000);
    const copied = await page.evaluate(() => {
      const c = window.__fake.clipboard;
      return { length: c.length, whole: c === window.__fake.data.raw[902] };
    });
    assert.ok(copied.whole, `copied ${copied.length} characters`);
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

describe('settings in Chromium', () => {
  it('theme: cancel keeps it, save applies it at once', async () => {
    const page = await open('fixture=two-accounts');
    const themeNow = () => page.evaluate(() => document.documentElement.dataset.theme);
    const before = await themeNow();
    await page.getByRole('button', { name: 'Настройки' }).click();
    const dialog = page.getByRole('dialog', { name: 'Настройки' });
    await dialog.getByRole('button', { name: before === 'dark' ? 'Светлая' : 'Тёмная' }).click();
    await page.screenshot({ path: join(ARTIFACTS, 'settings-general.png') });
    await dialog.getByRole('button', { name: 'Отмена' }).click();
    assert.equal(await themeNow(), before);
    await page.keyboard.press('Control+,');
    await dialog.getByRole('button', { name: 'Светлая' }).click();
    await dialog.getByRole('button', { name: 'Сохранить' }).click();
    assert.equal(await themeNow(), 'light');
    await page.locator('.toast', { hasText: 'Настройки сохранены' }).waitFor();
    await page.context().close();
  });

  it('data tab: counts, rebuild with its message, wipe to onboarding', async () => {
    const page = await open('fixture=two-accounts');
    await page.getByRole('button', { name: 'Настройки' }).click();
    const dialog = page.getByRole('dialog', { name: 'Настройки' });
    await dialog.getByRole('tab', { name: 'Данные' }).click();
    await dialog.getByText('1,5 МБ').waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'settings-data.png') });
    await dialog.getByRole('button', { name: 'Пересобрать чаты' }).click();
    await page.waitForFunction(() => document.querySelector('.settings .btn-ghost:not([disabled])'));
    await dialog.getByRole('button', { name: 'Пересобрать чаты' }).waitFor();
    assert.deepEqual(page.dialogs, ['Готово: чатов после пересборки — 5.']);
    await dialog.getByRole('button', { name: 'Удалить все локальные данные' }).click();
    await page.locator('.onboarding').waitFor();
    assert.deepEqual(page.dialogs.slice(1), ['Удалить все локальные данные? Письма на сервере не пострадают.']);
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});
