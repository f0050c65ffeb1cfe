// The first-run screen that replaces the main layout until a mailbox is connected or skipped.
import type { ReactNode } from 'react';
import type { MailApi } from '../api/mailApi';
import type { MailProviderDto } from '../api/records';
import { MailIcon, ShieldIcon, SparkleIcon } from '../widgets/icons';
import { ConnectForm } from './ConnectForm';

export interface OnboardingProps {
  mail: MailApi;
  providers: MailProviderDto[];
  onDone: (accountId: number) => Promise<void>;
  onSkip: () => void;
}

function Point({ icon, lead, text }: { icon: ReactNode; lead: string; text: string }) {
  return (
    <div className="onboarding-point">
      <span className="onboarding-point-icon">{icon}</span>
      <span><b>{lead}</b>{text}</span>
    </div>
  );
}

export function Onboarding({ mail, providers, onDone, onSkip }: OnboardingProps) {
  return (
    <main className="onboarding">
      <div className="onboarding-side">
        <div className="onboarding-brand" aria-hidden="true">W</div>
        <h1>Почта,<br />которая ведёт себя<br />как мессенджер</h1>
        <p>
          Подключите свой ящик — и переписка превратится в чаты. Собеседникам ничего устанавливать не нужно: они
          продолжают пользоваться обычной почтой.
        </p>
        <div className="onboarding-points">
          <Point icon={<MailIcon size={13} />} lead="Работает с вашей почтой."
            text=" Яндекс, Mail.ru, Gmail и любой IMAP/SMTP-сервер." />
          <Point icon={<ShieldIcon size={13} />} lead="Всё хранится локально."
            text=" Письма лежат на вашем диске, синхронизация идёт напрямую с сервером. Пароли — в системном хранилище паролей или, если его нет, в файле, доступном только вам." />
          <Point icon={<SparkleIcon size={13} />} lead="ИИ по желанию."
            text=" Суммаризация и черновики ответов выключены по умолчанию и работают только с вашего согласия." />
        </div>
      </div>
      <div className="onboarding-form">
        <h2>Подключите почтовый ящик</h2>
        <ConnectForm mail={mail} providers={providers} autoFocus onConnected={onDone} onSkip={onSkip} />
      </div>
    </main>
  );
}
