// The settings dialog: sections on the left, the chosen section's controls on the right.
import type { MailApi } from '../api/mailApi';
import type { Settings } from '../api/records';
import { Modal } from '../widgets/Modal';

export interface SettingsDialogProps {
  mail: MailApi;
  settings: Settings;
  onClose: () => void;
  onSave: (settings: Settings) => void | Promise<void>;
  onDataChanged: () => Promise<void>;
}

export function SettingsDialog({ onClose }: SettingsDialogProps) {
  return (
    <Modal title="Настройки" onClose={onClose} width="wide">
      <div className="settings" />
    </Modal>
  );
}
