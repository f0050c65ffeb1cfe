// The raw-message viewer: headers and source of one letter.
import type { RawMessage } from '../api/records';
import { Modal } from '../widgets/Modal';

export interface RawMessageDialogProps {
  raw: RawMessage;
  onClose: () => void;
}

export function RawMessageDialog({ raw, onClose }: RawMessageDialogProps) {
  return (
    <Modal title="Исходный текст письма" onClose={onClose} width="wide">
      <pre className="mono">{raw.headers}</pre>
    </Modal>
  );
}
