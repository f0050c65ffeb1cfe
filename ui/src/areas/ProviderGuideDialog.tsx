// The step-by-step help on letting a mail program into a mailbox, for any service of the table.
import { useState } from 'react';
import { createPortal } from 'react-dom';
import type { MailApi } from '../api/mailApi';
import type { MailProviderDto } from '../api/records';
import { guideFor, PASSWORD_STORE_TEXT, serverHintFor } from '../connect/guides';
import { Select } from '../widgets/controls';
import { CheckIcon, InfoIcon, ShieldIcon } from '../widgets/icons';
import { Modal } from '../widgets/Modal';
import { GuideSteps, openGuidePage } from './GuideSteps';

export interface ProviderGuideDialogProps {
  mail: MailApi;
  providers: MailProviderDto[];
  initialProvider: string;
  onClose: () => void;
}

// Drawn at the end of the page: it opens over another dialog, whose frame would otherwise clip it.
export function ProviderGuideDialog({ mail, providers, initialProvider, onClose }: ProviderGuideDialogProps) {
  const [providerId, setProviderId] = useState(initialProvider);
  const guide = guideFor(providerId);
  const hint = serverHintFor(providerId);
  const name = providers.find((p) => p.id === providerId)?.name ?? 'провайдера';
  const footer = <button type="button" className="btn btn-primary" onClick={onClose}>Понятно</button>;
  return createPortal(
    <Modal title="Как включить доступ к почте" width="wide" className="guide-modal" onClose={onClose} footer={footer}>
      <div className="field">
        <span className="field-label">Почтовый сервис</span>
        <Select value={providerId} ariaLabel="Почтовый сервис для инструкции" onChange={setProviderId}
          options={providers.map((p) => ({ value: p.id, label: p.name }))} />
      </div>
      <div className="alert info">
        <InfoIcon size={14} />
        <span>{guide.why}</span>
      </div>
      {guide.warning && (
        <div className="alert warn">
          <ShieldIcon size={14} />
          <span>{guide.warning}</span>
        </div>
      )}
      <div className="guide-section">
        <div className="guide-section-title">Шаги</div>
        <GuideSteps mail={mail} steps={guide.steps} arrows className="guide-steps" />
      </div>
      {hint && (
        <div className="guide-section">
          <div className="guide-section-title">Параметры серверов</div>
          <dl className="guide-servers">
            <dt>IMAP</dt><dd className="mono">{hint.imap}</dd>
            <dt>SMTP</dt><dd className="mono">{hint.smtp}</dd>
            <dt>Логин</dt><dd>полный адрес почты</dd>
            <dt>Защита</dt><dd>SSL/TLS обязательно</dd>
          </dl>
          <div className="field-hint">
            Эти значения WrenPost подставляет сам при выборе сервиса — вручную вводить нужно только для своего сервера.
          </div>
        </div>
      )}
      {(guide.appPasswordUrl || guide.docsUrl) && (
        <div className="guide-actions">
          {guide.appPasswordUrl && (
            <button type="button" className="btn btn-primary" onClick={() => openGuidePage(mail, guide.appPasswordUrl!)}>
              <CheckIcon size={14} /> Создать пароль приложения
            </button>
          )}
          {guide.docsUrl && (
            <button type="button" className="btn btn-ghost" onClick={() => openGuidePage(mail, guide.docsUrl!)}>
              {`Справка ${name}`}
            </button>
          )}
        </div>
      )}
      <div className="field-hint">
        {`Пароль приложения можно отозвать в любой момент в настройках сервиса — он действует только для этого клиента. WrenPost хранит его ${PASSWORD_STORE_TEXT}.`}
      </div>
    </Modal>,
    document.body,
  );
}
