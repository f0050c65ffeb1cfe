// The first-run screen that replaces the main layout until a mailbox is connected or skipped.
import type { MailApi } from '../api/mailApi';
import type { MailProviderDto } from '../api/records';

export interface OnboardingProps {
  mail: MailApi;
  providers: MailProviderDto[];
  onDone: (accountId: number) => Promise<void>;
  onSkip: () => void;
}

export function Onboarding({ onSkip }: OnboardingProps) {
  return (
    <div className="onboarding">
      <div className="onboarding-side">
        <h1>Почта как мессенджер</h1>
      </div>
      <div className="onboarding-form">
        <h2>Подключите почту</h2>
        <button className="connect-skip" onClick={onSkip}>Пропустить</button>
      </div>
    </div>
  );
}
