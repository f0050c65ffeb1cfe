// The form that connects a mailbox: address, app password and name, the servers found from the address,
// a password connection or a browser sign-in through Yandex or Google, and help at each step.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../api/invoke';
import type { MailApi } from '../api/mailApi';
import type { MailProviderDto } from '../api/records';
import { usePushToast } from '../app/toasts';
import {
  accountConfig, applyDetected, chooseProvider, connectProblem, DEFAULT_ACCOUNT_NAME, failureText, firstFill,
  initialFields, isFullAddress, SAMPLE_ADDRESS, SECURITY_OPTIONS, serversSummary, signInNames, withPort,
  type ConnectFields,
} from '../connect/connectModel';
import { PASSWORD_STORE_TEXT, YANDEX_IMAP_HOST, YANDEX_SMTP_HOST } from '../connect/guides';
import { Select } from '../widgets/controls';
import { ArrowRightIcon, ChevronDownIcon, ShieldIcon } from '../widgets/icons';
import { GoogleLogo, YandexLogo } from '../widgets/logos';
import { ConnectError } from './ConnectError';
import { ProviderGuideDialog } from './ProviderGuideDialog';

export interface ConnectFormProps {
  mail: MailApi;
  providers?: MailProviderDto[];
  displayNameInitial?: string;
  submitLabel?: string;
  skipLabel?: string;
  autoFocus?: boolean;
  onConnected: (accountId: number) => Promise<void> | void;
  onSkip?: () => void;
}

type Busy = null | 'form' | 'yandex' | 'google';

const SIGN_INS = [
  { kind: 'yandex', Logo: YandexLogo, label: 'Войти через Яндекс' },
  { kind: 'google', Logo: GoogleLogo, label: 'Войти через Gmail' },
] as const;

export const WAITING_FOR_BROWSER = 'Ожидаем вход в браузере…';

export function ConnectForm({
  mail, providers, displayNameInitial = DEFAULT_ACCOUNT_NAME, submitLabel = 'Подключить ящик',
  skipLabel = 'Пропустить и настроить позже', autoFocus = false, onConnected, onSkip,
}: ConnectFormProps) {
  const [fields, setFields] = useState<ConnectFields>(() => initialFields(displayNameInitial));
  const [loaded, setLoaded] = useState<MailProviderDto[]>([]);
  const [serversOpen, setServersOpen] = useState(false);
  const [guideOpen, setGuideOpen] = useState(false);
  const [busy, setBusy] = useState<Busy>(null);
  const [error, setError] = useState<string | null>(null);
  const push = usePushToast();
  const table = providers && providers.length > 0 ? providers : loaded;
  const given = Boolean(providers && providers.length > 0);

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // The provider table: the one given, or asked for once.
  useEffect(() => {
    if (given) return;
    let live = true;
    mail.listProviders().then((list) => live && setLoaded(list), () => {});
    return () => {
      live = false;
    };
  }, [mail, given]);

  useEffect(() => {
    setFields((f) => firstFill(f, table));
  }, [table]);

  // Detection follows the address; an answer for an address changed since is dropped.
  const emailRef = useRef(fields.email);
  const setEmail = (email: string) => {
    emailRef.current = email;
    setFields((f) => ({ ...f, email }));
    if (!isFullAddress(email)) return;
    mail.detectProvider(email.trim()).then(
      (p) => {
        if (mounted.current && emailRef.current === email) setFields((f) => applyDetected(f, p));
      },
      () => {},
    );
  };

  const set = <K extends keyof ConnectFields>(key: K, value: ConnectFields[K]) => setFields((f) => ({ ...f, [key]: value }));

  // Runs one connection; its account goes to onConnected. A failure after the account exists is no
  // longer the form's: the mailbox is connected, so it is reported as a toast, not offered for retry.
  const connectWith = useCallback(
    async (kind: Exclude<Busy, null>, connect: () => Promise<number>) => {
      setBusy(kind);
      try {
        let id: number;
        try {
          id = await connect();
        } catch (e) {
          if (mounted.current) setError(failureText(errorText(e)));
          return;
        }
        try {
          await onConnected(id);
        } catch (e) {
          push(failureText(errorText(e)), 'error');
        }
      } finally {
        if (mounted.current) setBusy(null);
      }
    },
    [onConnected, push],
  );

  const connectWithPassword = () => {
    setError(null);
    const problem = connectProblem(fields);
    if (problem) {
      setError(problem);
      return;
    }
    const cfg = accountConfig(fields);
    void connectWith('form', () => mail.addAccount(cfg, fields.password));
  };

  const signIn = (kind: 'yandex' | 'google') => {
    setError(null);
    set('providerId', kind === 'yandex' ? 'yandex' : 'gmail');
    const { displayName, email, fromName } = signInNames(fields);
    void connectWith(kind, () =>
      kind === 'yandex'
        ? mail.addYandexAccount(displayName, email, fromName)
        : mail.addGmailAccount(displayName, email, fromName));
  };

  const known = table.find((p) => p.id === fields.providerId);
  const passwordHint = known && known.id !== 'custom'
    ? known.passwordHint
    : 'Обычный пароль часто не подходит — почтовые сервисы требуют «пароль приложения».';
  const unencrypted = fields.imap.security === 'plain' || fields.smtp.security === 'plain';

  return (
    <div className="connect">
      <label className="field">
        <span className="field-label">Адрес почты</span>
        <input id="connect-email" className="input" type="email" spellCheck={false} autoComplete="email"
          placeholder={SAMPLE_ADDRESS} autoFocus={autoFocus} value={fields.email}
          onChange={(e) => setEmail(e.target.value)} />
      </label>

      <div className="field">
        <label className="field-label" htmlFor="connect-password">Пароль</label>
        <input id="connect-password" className="input" type="password" placeholder="Пароль приложения"
          autoComplete="current-password" value={fields.password} onChange={(e) => set('password', e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && !busy && connectWithPassword()} />
        <span className="field-hint">
          {passwordHint}
          {' · '}
          <button type="button" className="connect-link" onClick={() => setGuideOpen(true)}>Инструкция по шагам</button>
        </span>
      </div>

      <label className="field">
        <span className="field-label">Как назвать аккаунт</span>
        <input id="connect-name" className="input" placeholder={DEFAULT_ACCOUNT_NAME} value={fields.displayName}
          onChange={(e) => set('displayName', e.target.value)} />
      </label>

      <div className={`connect-servers mono${fields.providerId === 'custom' ? ' warn' : ''}`}>{serversSummary(fields)}</div>

      {error !== null && <ConnectError mail={mail} error={error} providerId={fields.providerId} />}

      {unencrypted && (
        <div className="alert warn" role="note">
          <ShieldIcon size={14} />
          <span>Без TLS пароль и письма передаются по сети открытым текстом — их может прочитать любой на пути до сервера.</span>
        </div>
      )}

      <button type="button" className="btn btn-primary connect-submit" disabled={busy !== null}
        title={fields.password ? 'Проверить подключение и добавить ящик' : 'Введите пароль приложения'}
        onClick={connectWithPassword}>
        {busy === 'form' ? 'Проверяем подключение…' : submitLabel}
        {busy === null && <ArrowRightIcon size={15} />}
      </button>

      <div className="connect-oauth">
        {SIGN_INS.map(({ kind, Logo, label }) => (
          <button key={kind} type="button" className="btn connect-oauth-btn" disabled={busy !== null} onClick={() => signIn(kind)}>
            <Logo />
            <span className="connect-oauth-label">{busy === kind ? WAITING_FOR_BROWSER : label}</span>
          </button>
        ))}
      </div>
      <div className="field-hint connect-oauth-hint">
        Адрес можно не вводить: при входе через сервис он определится автоматически.
      </div>

      <button type="button" className={`connect-advanced-toggle${serversOpen ? ' open' : ''}`} aria-expanded={serversOpen}
        onClick={() => setServersOpen((v) => !v)}>
        Сервис и серверы IMAP/SMTP
        <ChevronDownIcon size={12} />
      </button>

      {serversOpen && (
        <div className="connect-advanced">
          <div className="field">
            <span className="field-label">Сервис</span>
            <Select value={fields.providerId} ariaLabel="Почтовый сервис"
              options={table.map((p) => ({ value: p.id, label: p.name }))}
              onChange={(id) => setFields((f) => chooseProvider(f, id, table))} />
          </div>
          <ServerBlock title="IMAP · входящая почта" side="imap" server={fields.imap} onEdit={setFields} />
          <ServerBlock title="SMTP · отправка" side="smtp" server={fields.smtp} onEdit={setFields} />
          <label className="field">
            <span className="field-label">Ваше имя в письмах</span>
            <input className="input" placeholder="Иван Петров" value={fields.fromName}
              onChange={(e) => set('fromName', e.target.value)} />
          </label>
          <div className="field-hint connect-store-hint">
            <ShieldIcon size={12} />
            <span>
              {`Пароль хранится ${PASSWORD_STORE_TEXT}, а не в файле настроек. `}
              Логины можно оставить пустыми — тогда используется адрес почты.
            </span>
          </div>
        </div>
      )}

      {onSkip && (
        <button type="button" className="connect-skip" onClick={onSkip}>{skipLabel}</button>
      )}

      {guideOpen && (
        <ProviderGuideDialog mail={mail} providers={table} initialProvider={fields.providerId}
          onClose={() => setGuideOpen(false)} />
      )}
    </div>
  );
}

// Each side's placeholders: the servers of the service most of the form's users have.
const SERVER_SAMPLES = {
  imap: { host: YANDEX_IMAP_HOST, port: '993' },
  smtp: { host: YANDEX_SMTP_HOST, port: '465' },
};

interface ServerBlockProps {
  title: string;
  side: 'imap' | 'smtp';
  server: ConnectFields['imap'];
  onEdit: (change: (fields: ConnectFields) => ConnectFields) => void;
}

function ServerBlock({ title, side, server, onEdit }: ServerBlockProps) {
  const label = side.toUpperCase();
  const sample = SERVER_SAMPLES[side];
  const edit = (key: 'host' | 'login' | 'security') => (value: string) =>
    onEdit((f) => ({ ...f, [side]: { ...f[side], [key]: value } }));
  return (
    <div className="connect-server">
      <div className="connect-server-head">{title}</div>
      <div className="connect-server-grid">
        <input className="input mono" aria-label={`Сервер ${label}`} placeholder={sample.host} spellCheck={false}
          value={server.host} onChange={(e) => edit('host')(e.target.value)} />
        <input className="input mono" aria-label={`Порт ${label}`} placeholder={sample.port} inputMode="numeric"
          value={server.port} onChange={(e) => onEdit((f) => withPort(f, side, e.target.value))} />
        <Select value={server.security} ariaLabel={`Защита ${label}`} options={SECURITY_OPTIONS} onChange={edit('security')} />
      </div>
      <input className="input" placeholder={`Логин ${label}, если отличается от адреса`} aria-label={`Логин ${label}`}
        autoComplete="username" spellCheck={false} value={server.login} onChange={(e) => edit('login')(e.target.value)} />
    </div>
  );
}
