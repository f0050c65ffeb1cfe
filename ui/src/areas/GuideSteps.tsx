// A numbered list of guide steps; a step's link opens its page in the system browser.
import type { MailApi } from '../api/mailApi';
import type { GuideStep } from '../connect/guides';
import { ArrowRightIcon } from '../widgets/icons';

// Opens a guide page; a failure is not reported (the page is help, not a step the user depends on).
export const openGuidePage = (mail: MailApi, url: string) => void mail.openExternal(url).catch(() => {});

export function GuideSteps({ mail, steps, arrows = false, className }: {
  mail: MailApi;
  steps: GuideStep[];
  arrows?: boolean;
  className?: string;
}) {
  return (
    <ol className={className}>
      {steps.map((s) => (
        <li key={s.text}>
          {s.text}
          {s.link && (
            <>
              {' '}
              <button type="button" className="connect-link" onClick={() => openGuidePage(mail, s.link!.url)}>
                {s.link.label}
                {arrows && <ArrowRightIcon size={11} />}
              </button>
            </>
          )}
        </li>
      ))}
    </ol>
  );
}
