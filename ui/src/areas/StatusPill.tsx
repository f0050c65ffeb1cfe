// The small floating pill that tells what the synchronisation is doing.
import { CloseIcon, SyncIcon } from '../widgets/icons';

export function StatusPill({ text, onHide }: { text: string; onHide: () => void }) {
  return (
    <div className="status-pill" role="status">
      <SyncIcon size={12} className="spin" />
      <span>{text}</span>
      <button className="status-pill-close" aria-label="Скрыть" onClick={onHide}>
        <CloseIcon size={10} />
      </button>
    </div>
  );
}
