import { describe, expect, it } from 'vitest';
import { PROVIDERS } from '../testing/fixtures';
import {
  accountConfig, applyDetected, chooseProvider, connectProblem, failureText, firstFill, initialFields, isFullAddress,
  saysImapDisabled, serversSummary, signInNames, withPort, type ConnectFields,
} from './connectModel';
import { guideFor, imapStepsFor, IMAP_ENABLE_STEPS, PROVIDER_GUIDES, PROVIDER_SERVER_HINTS } from './guides';

const byId = (id: string) => PROVIDERS.find((p) => p.id === id)!;
const fresh = () => firstFill(initialFields(), PROVIDERS);
const withHosts = (f: ConnectFields, imap: string, smtp: string): ConnectFields =>
  ({ ...f, imap: { ...f.imap, host: imap }, smtp: { ...f.smtp, host: smtp } });

describe('address and error patterns', () => {
  it.each([
    ['ivan@yandex.ru', true],
    ['  ivan@yandex.ru  ', true],
    ['a@b.c', true],
    ['ivan@yandex', false],
    ['@yandex.ru', false],
    ['ivan@.ru', false],
    ['ivan@@yandex.ru', false],
    ['iv an@yandex.ru', false],
    ['ivan@yandex.ru@x.org', false],
    ['ivan@yandex.', false],
    ['', false],
  ])('%j is a full address: %s', (text, full) => {
    expect(isFullAddress(text)).toBe(full);
  });

  it.each([
    ['IMAP: a1 NO [AUTHENTICATIONFAILED] Invalid credentials (failure)', true],
    ['IMAP: [ALERT] Please log in via your web browser: IMAP is disabled', true],
    ['IMAP: Разрешите доступ по IMAP в настройках', true],
    ['Нужно разрешение IMAP в настройках ящика', true],
    ['SMTP: 535 5.7.8 Error: authentication failed', false],
    ['IMAP: соединение отклонено', false],
  ])('%j says IMAP is off: %s', (text, says) => {
    expect(saysImapDisabled(text)).toBe(says);
  });

  it.each([
    ['Error: IMAP: нет ответа', 'IMAP: нет ответа'],
    ['ящик a@b.c уже подключён', 'ящик a@b.c уже подключён'],
    ['Причина — Error: внутри', 'Причина — Error: внутри'],
  ])('failure text %j reads %j', (raw, shown) => {
    expect(failureText(raw)).toBe(shown);
  });
});

describe('filling the servers', () => {
  it('a fresh form fills the Yandex servers once the table is known', () => {
    expect(serversSummary(fresh())).toBe('imap.yandex.ru : 993  ·  smtp.yandex.ru : 465');
    expect(firstFill(initialFields(), [])).toEqual(initialFields());
  });

  it('first fill takes the first entry for an unknown provider and never refills', () => {
    const f = firstFill({ ...initialFields(), providerId: 'nowhere' }, [byId('gmail'), byId('mailru')]);
    expect(f.imap.host).toBe('imap.gmail.com');
    const typed = withHosts(initialFields(), 'mx.example.org', '');
    expect(firstFill(typed, PROVIDERS)).toBe(typed);
  });

  it.each([
    ['untouched hosts follow the detected provider', (f: ConnectFields) => f, 'mailru', 'imap.mail.ru', 'smtp.mail.ru'],
    ['a host typed by hand stays, the provider still changes',
      (f: ConnectFields) => withHosts(f, 'imap.my.example', f.smtp.host), 'mailru', 'imap.my.example', 'smtp.yandex.ru'],
    ['custom changes only the provider', (f: ConnectFields) => f, 'custom', 'imap.yandex.ru', 'smtp.yandex.ru'],
    ['nothing filled yet: detection fills', () => initialFields(), 'gmail', 'imap.gmail.com', 'smtp.gmail.com'],
  ])('detection: %s', (_name, prepare, detected, imapHost, smtpHost) => {
    const f = applyDetected(prepare(fresh()), byId(detected));
    expect(f.providerId).toBe(detected);
    expect([f.imap.host, f.smtp.host]).toEqual([imapHost, smtpHost]);
  });

  it('a detected fill keeps the chosen security and logins', () => {
    let f = withPort(fresh(), 'imap', '143');
    f = { ...f, imap: { ...f.imap, login: 'ivan' } };
    f = applyDetected(f, byId('mailru'));
    expect(f.imap).toEqual({ host: 'imap.mail.ru', port: '993', security: 'starttls', login: 'ivan' });
  });

  it('choosing a service fills whatever the hosts hold; custom empties them', () => {
    const typed = withHosts(fresh(), 'mine', 'mine');
    expect(chooseProvider(typed, 'gmail', PROVIDERS).imap.host).toBe('imap.gmail.com');
    const custom = chooseProvider(typed, 'custom', PROVIDERS);
    expect(serversSummary(custom)).toBe('IMAP не задан  ·  SMTP не задан');
    expect(connectProblem({ ...custom, email: 'a@b.ru', password: 'x' })).toBe(
      'Укажите серверы IMAP и SMTP в блоке «Сервис и серверы IMAP/SMTP».');
  });

  it.each([
    ['imap', '143', 'tls', '143', 'starttls'],
    ['imap', '993', 'starttls', '993', 'tls'],
    ['smtp', '587', 'tls', '587', 'starttls'],
    ['smtp', '465', 'plain', '465', 'tls'],
    ['imap', '1143', 'plain', '1143', 'plain'],
    ['imap', '5a87', 'tls', '587', 'tls'],
    ['smtp', '58 7', 'tls', '587', 'starttls'],
  ] as const)('%s port typed %j with %s gives %j and %s', (side, typed, before, port, security) => {
    const start = fresh();
    const f = withPort({ ...start, [side]: { ...start[side], security: before } }, side, typed);
    expect([f[side].port, f[side].security]).toEqual([port, security]);
  });

  it('the summary shows a dash for an empty port', () => {
    const f = withPort(fresh(), 'smtp', '');
    expect(serversSummary(f)).toBe('imap.yandex.ru : 993  ·  smtp.yandex.ru : —');
  });
});

describe('the account record and the checks before connecting', () => {
  it.each([
    ['names fall back to the address, logins to the address, empty ports to defaults',
      { email: ' ivan@yandex.ru ', displayName: '  ', fromName: '' }, { imapPort: '', smtpPort: '0' },
      { displayName: 'ivan@yandex.ru', fromName: 'ivan@yandex.ru', imapPort: 993, smtpPort: 465, user: 'ivan@yandex.ru' }],
    ['sender falls back to the account name',
      { email: 'ivan@yandex.ru', displayName: ' Работа ', fromName: ' ' }, { imapPort: '1993', smtpPort: '2525' },
      { displayName: 'Работа', fromName: 'Работа', imapPort: 1993, smtpPort: 2525, user: 'ivan@yandex.ru' }],
    ['given values are trimmed',
      { email: 'ivan@yandex.ru', displayName: 'Работа', fromName: ' Иван Петров ' }, { imapPort: '993', smtpPort: '465' },
      { displayName: 'Работа', fromName: 'Иван Петров', imapPort: 993, smtpPort: 465, user: 'ivan@yandex.ru' }],
  ])('%s', (_name, names, ports, want) => {
    let f = { ...fresh(), ...names };
    f = withPort(withPort(f, 'imap', ports.imapPort), 'smtp', ports.smtpPort);
    const cfg = accountConfig(f);
    expect(cfg).toEqual({
      email: 'ivan@yandex.ru', displayName: want.displayName, fromName: want.fromName, provider: 'yandex',
      imap: { host: 'imap.yandex.ru', port: want.imapPort, security: 'tls', username: want.user },
      smtp: { host: 'smtp.yandex.ru', port: want.smtpPort, security: 'tls', username: want.user },
    });
  });

  it('typed logins and hosts are trimmed', () => {
    const f = { ...withHosts(fresh(), ' mx.example.org ', ' out.example.org '), email: 'a@example.org' };
    const cfg = accountConfig({ ...f, imap: { ...f.imap, login: ' anna ' }, smtp: { ...f.smtp, login: '' } });
    expect([cfg.imap.host, cfg.imap.username, cfg.smtp.host, cfg.smtp.username])
      .toEqual(['mx.example.org', 'anna', 'out.example.org', 'a@example.org']);
  });

  it.each([
    ['no full address', { email: 'ivan' }, 'Укажите полный адрес почты, например ivan@yandex.ru.'],
    ['no password', { email: 'ivan@yandex.ru', password: '' }, 'Введите пароль приложения или войдите через Яндекс/Gmail.'],
    ['a password of spaces passes', { email: 'ivan@yandex.ru', password: '   ' }, null],
    ['blank host', { email: 'ivan@yandex.ru', password: 'x', imap: { host: '  ', port: '993', security: 'tls', login: '' } },
      'Укажите серверы IMAP и SMTP в блоке «Сервис и серверы IMAP/SMTP».'],
  ] as const)('%s', (_name, patch, problem) => {
    expect(connectProblem({ ...fresh(), ...patch } as ConnectFields)).toBe(problem);
  });

  it.each([
    ['everything empty', { email: '', displayName: '', fromName: '' },
      { displayName: 'Моя почта', email: '', fromName: 'Моя почта' }],
    ['name from the address', { email: ' ivan@yandex.ru ', displayName: ' ', fromName: '' },
      { displayName: 'ivan@yandex.ru', email: 'ivan@yandex.ru', fromName: 'ivan@yandex.ru' }],
    ['all given', { email: 'a@b.ru', displayName: 'Дом', fromName: 'Анна' },
      { displayName: 'Дом', email: 'a@b.ru', fromName: 'Анна' }],
  ])('sign-in names: %s', (_name, patch, want) => {
    expect(signInNames({ ...fresh(), ...patch })).toEqual(want);
  });
});

describe('guides', () => {
  it('every provider of the table has its guide and IMAP steps; unknown ids get the custom ones', () => {
    for (const p of PROVIDERS) {
      expect(guideFor(p.id)).toBe(PROVIDER_GUIDES[p.id]);
      expect(imapStepsFor(p.id)).toBe(IMAP_ENABLE_STEPS[p.id]);
    }
    expect(guideFor('toString')).toBe(PROVIDER_GUIDES.custom);
    expect(imapStepsFor('fastmail')).toBe(IMAP_ENABLE_STEPS.custom);
  });

  it('only the custom guide warns and has no pages; links are https', () => {
    for (const [id, g] of Object.entries(PROVIDER_GUIDES)) {
      expect(Boolean(g.warning)).toBe(id === 'custom');
      expect(Boolean(g.appPasswordUrl && g.docsUrl)).toBe(id !== 'custom');
      const urls = [g.appPasswordUrl, g.docsUrl, ...g.steps.map((s) => s.link?.url)].filter(Boolean);
      for (const u of urls) expect(u).toMatch(/^https:\/\//);
    }
  });

  it('server hints name the hosts and ports the provider table gives', () => {
    for (const [id, h] of Object.entries(PROVIDER_SERVER_HINTS)) {
      const p = byId(id);
      expect(h).toEqual({ imap: `${p.imapHost} : ${p.imapPort}`, smtp: `${p.smtpHost} : ${p.smtpPort}` });
    }
    expect(Object.keys(PROVIDER_SERVER_HINTS).sort()).toEqual(['gmail', 'mailru', 'mailru360', 'yandex', 'yandex360']);
  });
});
