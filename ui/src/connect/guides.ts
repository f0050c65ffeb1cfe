// What the connect form tells about each mail service: the step-by-step guides, the server hints and
// the short steps that switch IMAP on, with the pages they link to.

export const YANDEX_IMAP_HOST = 'imap.yandex.ru';
export const YANDEX_SMTP_HOST = 'smtp.yandex.ru';
const MAILRU_IMAP_HOST = 'imap.mail.ru';
const MAILRU_SMTP_HOST = 'smtp.mail.ru';
const GOOGLE_IMAP_HOST = 'imap.gmail.com';
const GOOGLE_SMTP_HOST = 'smtp.gmail.com';

export const LINKS = {
  yandexSettings: 'https://mail.yandex.ru/#setup/client',
  yandexAppPasswords: 'https://id.yandex.ru/security/app-passwords',
  yandexHelp: 'https://yandex.ru/support/mail/mail-clients/others.html',
  yandex360Help: 'https://yandex.ru/support/yandex-360/business/mail/ru/mail-clients/others',
  mailruSettings: 'https://e.mail.ru/settings/security',
  mailruAppPasswords: 'https://account.mail.ru/user/2-step-auth/passwords/',
  mailruHelp: 'https://help.mail.ru/mail/security/protection/external',
  gmailSettings: 'https://mail.google.com/mail/u/0/#settings/fwdandpop',
  googleSecurity: 'https://myaccount.google.com/security',
  googleAppPasswords: 'https://myaccount.google.com/apppasswords',
  googleHelp: 'https://support.google.com/accounts/answer/185833',
} as const;

export interface GuideLink {
  label: string;
  url: string;
}

export interface GuideStep {
  text: string;
  link?: GuideLink;
}

export interface ProviderGuide {
  why: string;
  steps: GuideStep[];
  appPasswordUrl?: string;
  docsUrl?: string;
  warning?: string;
}

const step = (text: string, label?: string, url?: string): GuideStep =>
  label && url ? { text, link: { label, url } } : { text };

const YANDEX_IMAP_SWITCH = `Включите «С сервера ${YANDEX_IMAP_HOST} по протоколу IMAP».`;
const YANDEX_SETTINGS_STEP = 'Откройте настройки Почты → раздел «Почтовые программы».';

export const PROVIDER_GUIDES: Record<string, ProviderGuide> = {
  yandex: {
    why: 'Яндекс по умолчанию закрывает доступ почтовым программам. Нужно разрешить IMAP и создать пароль приложения — обычный пароль не подойдёт.',
    steps: [
      step(YANDEX_SETTINGS_STEP, 'Открыть настройки', LINKS.yandexSettings),
      step(YANDEX_IMAP_SWITCH),
      step('Проверьте, что включена опция «Пароли приложений и OAuth-токены», и нажмите «Сохранить изменения».'),
      step('Затем создайте пароль приложения в Яндекс ID (в строке «Почта») и скопируйте его — показывается один раз.',
        'Создать пароль', LINKS.yandexAppPasswords),
    ],
    appPasswordUrl: LINKS.yandexAppPasswords,
    docsUrl: LINKS.yandexHelp,
  },
  mailru: {
    why: 'Mail.ru требует отдельный пароль для внешних приложений — пароль от аккаунта не принимается.',
    steps: [
      step('Откройте «Все настройки» → «Безопасность» → «Пароли для внешних приложений».', 'Открыть настройки',
        LINKS.mailruSettings),
      step('Создайте пароль, выбрав доступ к почте, и подтвердите действие.'),
      step('Скопируйте пароль и вставьте его в WrenPost вместо пароля от аккаунта.', 'Пароли для приложений',
        LINKS.mailruAppPasswords),
    ],
    appPasswordUrl: LINKS.mailruAppPasswords,
    docsUrl: LINKS.mailruHelp,
  },
  gmail: {
    why: 'Google не принимает обычный пароль для IMAP. Нужен пароль приложения, а он доступен только при включённой двухшаговой проверке.',
    steps: [
      step('Откройте настройки Gmail → «Пересылка и POP/IMAP» и включите доступ по IMAP.', 'Настройки Gmail',
        LINKS.gmailSettings),
      step('Включите двухшаговую проверку в настройках безопасности аккаунта Google.', 'Безопасность Google',
        LINKS.googleSecurity),
      step('Откройте «Пароли приложений», создайте пароль для «Почты», назовите его WrenPost.'),
      step('Скопируйте 16-значный код без пробелов и вставьте в WrenPost.', 'Создать пароль', LINKS.googleAppPasswords),
    ],
    appPasswordUrl: LINKS.googleAppPasswords,
    docsUrl: LINKS.googleHelp,
  },
  yandex360: {
    why: 'В Яндекс 360 доступ почтовым программам включается администратором организации, а пароль создаётся в Яндекс ID.',
    steps: [
      step('Попросите администратора организации включить доступ по IMAP в настройках Яндекс 360.'),
      step('Создайте пароль приложения в Яндекс ID и скопируйте его.', 'Создать пароль', LINKS.yandexAppPasswords),
      step('Логин — полный адрес почты в организации.'),
    ],
    appPasswordUrl: LINKS.yandexAppPasswords,
    docsUrl: LINKS.yandex360Help,
  },
  mailru360: {
    why: 'Для корпоративного ящика Mail.ru нужен пароль для внешних приложений, созданный в аккаунте.',
    steps: [
      step('Откройте «Пароли для внешних приложений» и создайте пароль.', 'Создать пароль', LINKS.mailruAppPasswords),
      step('Если политика организации запрещает внешние приложения — обратитесь к администратору.'),
    ],
    appPasswordUrl: LINKS.mailruAppPasswords,
    docsUrl: LINKS.mailruHelp,
  },
  custom: {
    why: 'Для собственного сервера пароль и порты выдаёт администратор почты. Готовая инструкция нужна только для популярных сервисов — здесь её нет.',
    steps: [
      step('Уточните адрес и порт IMAP (обычно 993 с SSL) и SMTP (465 с SSL или 587 со STARTTLS).'),
      step('Уточните, нужен ли отдельный пароль для почтовых программ.'),
      step('Введите значения в блоке «Серверы IMAP/SMTP» ниже.'),
    ],
    warning: 'Самоподписанный сертификат сервера вызовет отказ подключения — это защита от подмены, не ошибка.',
  },
};

export interface ServerHint {
  imap: string;
  smtp: string;
}

const hint = (imapHost: string, smtpHost: string): ServerHint => ({ imap: `${imapHost} : 993`, smtp: `${smtpHost} : 465` });

export const PROVIDER_SERVER_HINTS: Record<string, ServerHint> = {
  yandex: hint(YANDEX_IMAP_HOST, YANDEX_SMTP_HOST),
  yandex360: hint(YANDEX_IMAP_HOST, YANDEX_SMTP_HOST),
  mailru: hint(MAILRU_IMAP_HOST, MAILRU_SMTP_HOST),
  mailru360: hint(MAILRU_IMAP_HOST, MAILRU_SMTP_HOST),
  gmail: hint(GOOGLE_IMAP_HOST, GOOGLE_SMTP_HOST),
};

export const IMAP_ENABLE_STEPS: Record<string, GuideStep[]> = {
  yandex: [
    step(YANDEX_SETTINGS_STEP, 'Открыть настройки', LINKS.yandexSettings),
    step(YANDEX_IMAP_SWITCH),
    step('Проверьте, что разрешены «Пароли приложений и OAuth-токены», и нажмите «Сохранить изменения».'),
  ],
  mailru: [
    step('Откройте «Все настройки» → «Безопасность» (или «Почта» → «Протокол IMAP»).', 'Открыть настройки',
      LINKS.mailruSettings),
    step('Включите доступ по IMAP и сохраните изменения.'),
  ],
  gmail: [
    step('Откройте Gmail → «Настройки» → вкладка «Пересылка и POP/IMAP».', 'Открыть настройки Gmail', LINKS.gmailSettings),
    step('В блоке «Доступ по протоколу IMAP» выберите «Включить IMAP» и нажмите «Сохранить изменения».'),
  ],
  yandex360: [
    step('Попросите администратора организации включить доступ по IMAP в Яндекс 360.'),
    step('Проверьте настройки «Почтовые программы» в своём ящике.', 'Открыть настройки', LINKS.yandexSettings),
  ],
  mailru360: [
    step('Попросите администратора организации включить доступ по IMAP.'),
    step('Если доступ разрешён — проверьте настройки внешних приложений в корпоративном аккаунте.'),
  ],
  custom: [
    step('Уточните у почтового администратора, что IMAP включён и сервер принимает подключения.'),
    step('Проверьте адрес, порт и режим защиты (TLS/STARTTLS) в блоке «Сервис и серверы IMAP/SMTP».'),
  ],
};

const own = <T>(table: Record<string, T>, id: string): T | undefined =>
  Object.prototype.hasOwnProperty.call(table, id) ? table[id] : undefined;

// The guide of a provider id; the custom one for an id without a guide of its own.
export const guideFor = (id: string): ProviderGuide => own(PROVIDER_GUIDES, id) ?? PROVIDER_GUIDES.custom;
export const imapStepsFor = (id: string): GuideStep[] => own(IMAP_ENABLE_STEPS, id) ?? IMAP_ENABLE_STEPS.custom;
export const serverHintFor = (id: string): ServerHint | undefined => own(PROVIDER_SERVER_HINTS, id);

// Where the program keeps account passwords, said the same way on every screen that mentions it.
export const PASSWORD_STORE_TEXT =
  'в системном хранилище паролей, а если его нет — в файле папки данных, доступном только вам';
