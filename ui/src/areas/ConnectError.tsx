// The connect form's error box; when the server says IMAP is off, the provider's steps to switch it on.
import type { MailApi } from '../api/mailApi';
import { saysImapDisabled } from '../connect/connectModel';
import { imapStepsFor } from '../connect/guides';
import { GuideSteps } from './GuideSteps';

export function ConnectError({ mail, error, providerId }: { mail: MailApi; error: string; providerId: string }) {
  return (
    <div className="alert error connect-error" role="alert">
      <div>{error}</div>
      {saysImapDisabled(error) && (
        <div className="connect-imap-help">
          <div className="connect-imap-help-title">Как включить IMAP</div>
          <GuideSteps mail={mail} steps={imapStepsFor(providerId)} />
        </div>
      )}
    </div>
  );
}
