// The dialog that connects one more mailbox (the connect form inside a modal).
import type { MailApi } from '../api/mailApi';
import { Modal } from '../widgets/Modal';
import { ConnectForm } from './ConnectForm';

export interface AddAccountDialogProps {
  mail: MailApi;
  onClose: () => void;
  onAdded: (accountId: number) => Promise<void> | void;
}

export function AddAccountDialog({ mail, onClose, onAdded }: AddAccountDialogProps) {
  return (
    <Modal title="Подключите почтовый ящик" width="wide" onClose={onClose} className="connect-modal">
      <ConnectForm mail={mail} autoFocus onConnected={async (id) => {
        onClose();
        await onAdded(id);
      }} />
    </Modal>
  );
}
