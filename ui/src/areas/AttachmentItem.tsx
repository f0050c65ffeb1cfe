// One attachment of a message: an image shows its preview after a click, any other file is saved.
import { useState } from 'react';
import { errorText } from '../api/invoke';
import type { MailApi } from '../api/mailApi';
import type { AttachmentDto } from '../api/records';
import { usePushToast } from '../app/toasts';
import { formatBytes } from '../format/numbers';

export function AttachmentItem({ mail, att }: { mail: MailApi; att: AttachmentDto }) {
  const [preview, setPreview] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const push = usePushToast();

  const open = async () => {
    // A file of a message still being sent has no stored copy yet.
    if (att.id < 0 || busy) return;
    setBusy(true);
    try {
      if (att.isImage) {
        const url = await mail.attachmentUrl(att.id).catch(() => null);
        if (url) setPreview(url);
      } else {
        await mail.saveAttachment(att.id, att.filename);
      }
    } catch (e) {
      push(`Не удалось сохранить файл: ${errorText(e)}`, 'error');
    } finally {
      setBusy(false);
    }
  };

  if (preview) return <img className="att-img" src={preview} alt={att.filename} />;
  const size = formatBytes(att.sizeBytes) + (!att.isImage && !att.isDownloaded ? ' · загрузить' : '');
  return (
    <button type="button" className="att-file" disabled={busy} onClick={() => void open()}
      title={att.isImage ? undefined : `Скачать ${att.filename}`}>
      <span className={`att-icon ${att.isImage ? 'att-icon-image' : 'att-icon-file'}`} />
      <span className="att-text">
        <span className="att-name">{att.filename}</span>
        <span className="att-size">{size}</span>
      </span>
    </button>
  );
}
