// The dialog that connects one more mailbox (the connect form inside a modal).
import type { MailApi } from '../api/mailApi';
import { Modal } from '../widgets/Modal';

export interface AddAccountDialogProps {
  mail: MailApi;
  onClose: () => void;
  onAdded: (accountId: number) => void;
}

export function AddAccountDialog({ onClose }: AddAccountDialogProps) {
  return (
    <Modal title="Добавить аккаунт" onClose={onClose} className="connect-modal">
      <div className="connect" />
    </Modal>
  );
}
