// Onboarding, the connect form and the provider guide in Chromium over the fake backend: the whole
// connection from the first-run screen to the main layout, errors with their help, and screenshots.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { ARTIFACTS, argumentFaults, browserSuite, openPage as openSuitePage } from './harness.mjs';

const suite = browserSuite(before, after);
const openPage = (options) => openSuitePage(suite.browser, options);

async function onboarding(theme = 'dark') {
  const page = await openPage();
  await page.goto(`${suite.site.url}test.html?fixture=no-accounts&hold=get_settings`);
  await page.waitForFunction(() => window.__fake?.heldCount('get_settings') > 0);
  await page.evaluate((t) => {
    window.__fake.data.settings.theme = t;
    window.__fake.release('get_settings');
  }, theme);
  await page.getByRole('heading', { name: 'Подключите почтовый ящик' }).waitFor();
  return page;
}

describe('connecting a mailbox in Chromium', () => {
  for (const theme of ['dark', 'light']) {
    it(`the first-run screen (${theme}) lays out two columns with the form focused`, async () => {
      const page = await onboarding(theme);
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'connect-email');
      await page.locator('.connect-servers').getByText('imap.yandex.ru : 993').waitFor();
      const [side, form] = await Promise.all(['.onboarding-side', '.onboarding-form'].map((s) =>
        page.locator(s).evaluate((el) => el.getBoundingClientRect().toJSON())));
      assert.ok(side.width > 500 && form.x >= side.width, JSON.stringify({ side, form }));
      const submit = await page.locator('.connect-submit').evaluate((el) => getComputedStyle(el).height);
      assert.equal(submit, '42px');
      await page.screenshot({ path: join(ARTIFACTS, `onboarding-${theme}.png`) });
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }

  it('at the window\'s least size the sign-in labels are whole and each server block has a one-line title', async () => {
    const page = await openPage({ viewport: { width: 940, height: 560 } });
    await page.goto(`${suite.site.url}test.html?fixture=no-accounts`);
    await page.getByRole('heading', { name: 'Подключите почтовый ящик' }).waitFor();
    await page.getByRole('button', { name: 'Сервис и серверы IMAP/SMTP' }).click();
    // The room each label has beside its logo, less the whole text's width: a label squeezed by even
    // a pixel ends in an ellipsis (WebKitGTK cut «Войти через Яндекс» to «Войти через Янд…»).
    const room = await page.locator('.connect-oauth-btn').evaluateAll((els) => els.map((el) => {
      const style = getComputedStyle(el);
      const label = el.querySelector('.connect-oauth-label');
      const inner = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const text = document.createRange();
      text.selectNodeContents(label);
      return [label.textContent, inner - el.querySelector('svg').getBoundingClientRect().width - parseFloat(style.columnGap)
        - text.getBoundingClientRect().width >= 2];
    }));
    assert.deepEqual(room, [['Войти через Яндекс', true], ['Войти через Gmail', true]]);
    const heads = await page.locator('.connect-server-head').evaluateAll((els) => els.map((el) => {
      const block = el.parentElement.getBoundingClientRect();
      const style = getComputedStyle(el);
      return [el.textContent, el.getBoundingClientRect().width === block.width, parseFloat(style.lineHeight) * 1.5 > el.getBoundingClientRect().height,
        style.textTransform];
    }));
    assert.deepEqual(heads, [['IMAP · входящая почта', true, true, 'uppercase'], ['SMTP · отправка', true, true, 'uppercase']]);
    await page.screenshot({ path: join(ARTIFACTS, 'onboarding-least-size.png') });
    await page.context().close();
  });

  it('an IMAP refusal shows the provider\'s steps; the servers block and the plain warning', async () => {
    const page = await onboarding();
    await page.evaluate(() => window.__fake.fail('add_account', 'IMAP: a1 NO [AUTHENTICATIONFAILED] Invalid credentials', 1));
    await page.getByLabel('Адрес почты').fill('anna@mail.ru');
    await page.locator('.connect-servers').getByText('imap.mail.ru : 993').waitFor();
    await page.getByLabel('Пароль', { exact: true }).fill('wrong');
    await page.getByRole('button', { name: 'Подключить ящик' }).click();
    await page.getByText('Как включить IMAP').waitFor();
    await page.getByRole('button', { name: 'Сервис и серверы IMAP/SMTP' }).click();
    await page.getByLabel('Защита SMTP').selectOption('plain');
    await page.getByRole('note').getByText(/Без TLS пароль/).waitFor();
    const grid = await page.locator('.connect-server-grid').first().evaluate((el) => getComputedStyle(el).gridTemplateColumns);
    assert.match(grid, /^\d+(\.\d+)?px 76px 116px$/);
    await page.screenshot({ path: join(ARTIFACTS, 'connect-error-servers.png'), fullPage: true });
    await page.getByRole('alert').getByRole('button', { name: 'Открыть настройки' }).click();
    assert.deepEqual(await page.evaluate(() => window.__fake.callsOf('open_external').map((c) => c.args.url)),
      ['https://e.mail.ru/settings/security']);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  it('the guide dialog over the form; Escape closes it alone', async () => {
    const page = await onboarding('light');
    await page.getByRole('button', { name: 'Инструкция по шагам' }).click();
    const dialog = page.getByRole('dialog', { name: 'Как включить доступ к почте' });
    await dialog.getByText('Параметры серверов').waitFor();
    await dialog.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
    const box = await dialog.boundingBox();
    assert.equal(Math.round(box.width), 620);
    await page.screenshot({ path: join(ARTIFACTS, 'guide-yandex-light.png') });
    await dialog.getByLabel('Почтовый сервис для инструкции').selectOption('custom');
    await dialog.getByText(/Самоподписанный сертификат/).waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'guide-custom-light.png') });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.ok(await page.getByRole('heading', { name: 'Подключите почтовый ящик' }).isVisible());
    await page.context().close();
  });

  it('a browser sign-in waits with its label, then the main layout shows the new account', async () => {
    const page = await onboarding();
    await page.evaluate(() => window.__fake.hold('add_yandex_account'));
    await page.getByRole('button', { name: 'Войти через Яндекс' }).click();
    await page.getByRole('button', { name: 'Ожидаем вход в браузере…' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Войти через Gmail' }).isDisabled(), true);
    await page.screenshot({ path: join(ARTIFACTS, 'connect-waiting.png') });
    await page.evaluate(() => window.__fake.release('add_yandex_account'));
    await page.getByRole('navigation', { name: 'Аккаунты' }).waitFor();
    await page.waitForFunction(() => window.__fake.callsOf('sync_all').length === 1);
    assert.deepEqual(await page.evaluate(() => window.__fake.callsOf('sync_all')[0].args), { limit: 200 });
    assert.deepEqual(await argumentFaults(page), []);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});
