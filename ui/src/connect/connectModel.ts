// The connect form's rules without the page: filling servers from the provider table, ports and their
// security, the account record, the checks before connecting, and the one-line servers summary.
import type { AccountConfig, MailProviderDto, Security } from '../api/records';

export const SECURITY_OPTIONS: { value: Security; label: string }[] = [
  { value: 'tls', label: 'TLS' },
  { value: 'starttls', label: 'STARTTLS' },
  { value: 'plain', label: 'Без TLS' },
];

export const SAMPLE_ADDRESS = 'ivan@yandex.ru';
export const DEFAULT_ACCOUNT_NAME = 'Моя почта';

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const IMAP_DISABLED_PATTERN =
  /imap is disabled|authenticationfailed|invalid credentials|разрешите доступ по imap|разрешение imap|доступ по imap|включён доступ по imap/i;

export const isFullAddress = (text: string): boolean => EMAIL_PATTERN.test(text.trim());
export const saysImapDisabled = (error: string): boolean => IMAP_DISABLED_PATTERN.test(error);

export interface ServerFields {
  host: string;
  port: string;
  security: Security;
  login: string;
}

export interface ConnectFields {
  email: string;
  password: string;
  displayName: string;
  fromName: string;
  providerId: string;
  imap: ServerFields;
  smtp: ServerFields;
  // The hosts the form filled in itself last time; null until it has filled any.
  autoFilled: { imap: string; smtp: string } | null;
}

export function initialFields(displayName = DEFAULT_ACCOUNT_NAME): ConnectFields {
  return {
    email: '',
    password: '',
    displayName,
    fromName: '',
    providerId: 'yandex',
    imap: { host: '', port: '993', security: 'tls', login: '' },
    smtp: { host: '', port: '465', security: 'tls', login: '' },
    autoFilled: null,
  };
}

// Hosts and ports from a provider's entry; security and logins stay as they are.
export function fillFrom(f: ConnectFields, p: MailProviderDto): ConnectFields {
  return {
    ...f,
    imap: { ...f.imap, host: p.imapHost, port: String(p.imapPort) },
    smtp: { ...f.smtp, host: p.smtpHost, port: String(p.smtpPort) },
    autoFilled: { imap: p.imapHost, smtp: p.smtpHost },
  };
}

// Once the table is known: fill from the current provider (or the first entry) while nothing was filled.
export function firstFill(f: ConnectFields, table: MailProviderDto[]): ConnectFields {
  if (table.length === 0 || f.autoFilled !== null || f.imap.host !== '' || f.smtp.host !== '') return f;
  return fillFrom(f, table.find((p) => p.id === f.providerId) ?? table[0]);
}

// A detection answer: the provider changes; the hosts follow unless the user has changed them.
export function applyDetected(f: ConnectFields, p: MailProviderDto): ConnectFields {
  const next = { ...f, providerId: p.id };
  if (p.id === 'custom') return next;
  const untouched = f.autoFilled === null
    || (f.imap.host === f.autoFilled.imap && f.smtp.host === f.autoFilled.smtp);
  return untouched ? fillFrom(next, p) : next;
}

// A choice in the service selector fills at once, whatever the hosts hold.
export function chooseProvider(f: ConnectFields, id: string, table: MailProviderDto[]): ConnectFields {
  const p = table.find((x) => x.id === id);
  return p ? fillFrom({ ...f, providerId: id }, p) : { ...f, providerId: id };
}

const PORT_SECURITY: Record<'imap' | 'smtp', Record<string, Security>> = {
  imap: { '143': 'starttls', '993': 'tls' },
  smtp: { '587': 'starttls', '465': 'tls' },
};

// A typed port: digits only; the well-known ports choose their security.
export function withPort(f: ConnectFields, side: 'imap' | 'smtp', typed: string): ConnectFields {
  const port = typed.replace(/\D/g, '');
  const security = PORT_SECURITY[side][port] ?? f[side].security;
  return { ...f, [side]: { ...f[side], port, security } };
}

function portNumber(text: string, fallback: number): number {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) && n > 0 ? n : fallback;
}

export function accountConfig(f: ConnectFields): AccountConfig {
  const email = f.email.trim();
  const name = f.displayName.trim();
  return {
    email,
    displayName: name || email,
    fromName: f.fromName.trim() || name || email,
    provider: f.providerId,
    imap: { host: f.imap.host.trim(), port: portNumber(f.imap.port, 993), security: f.imap.security,
      username: f.imap.login.trim() || email },
    smtp: { host: f.smtp.host.trim(), port: portNumber(f.smtp.port, 465), security: f.smtp.security,
      username: f.smtp.login.trim() || email },
  };
}

// What stops a password connection before it is tried, or null.
export function connectProblem(f: ConnectFields): string | null {
  if (!isFullAddress(f.email)) return `Укажите полный адрес почты, например ${SAMPLE_ADDRESS}.`;
  if (f.imap.host.trim() === '' || f.smtp.host.trim() === '') {
    return 'Укажите серверы IMAP и SMTP в блоке «Сервис и серверы IMAP/SMTP».';
  }
  if (f.password === '') return 'Введите пароль приложения или войдите через Яндекс/Gmail.';
  return null;
}

// Names sent with a browser sign-in.
export function signInNames(f: ConnectFields): { displayName: string; email: string; fromName: string } {
  const displayName = f.displayName.trim() || f.email.trim() || DEFAULT_ACCOUNT_NAME;
  return { displayName, email: f.email.trim(), fromName: f.fromName.trim() || displayName };
}

export function serversSummary(f: ConnectFields): string {
  const part = (label: string, s: ServerFields) =>
    s.host.trim() === '' ? `${label} не задан` : `${s.host.trim()} : ${s.port || '—'}`;
  return `${part('IMAP', f.imap)}  ·  ${part('SMTP', f.smtp)}`;
}

// A command's failure text as the form shows it.
export const failureText = (text: string): string => text.replace(/^Error: /, '');
