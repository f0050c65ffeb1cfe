// Turning picked or dropped files into attachments within the size limits.
import type { OutgoingFile } from './outgoing';

export const MAX_FILES_PER_PICK = 10;
export const MAX_ATTACHMENT_BYTES = 25 * 1024 * 1024;
export const MAX_TOTAL_ATTACHMENT_BYTES = 50 * 1024 * 1024;

export const formatMegabytes = (bytes: number) => `${Math.round(bytes / (1024 * 1024))} МБ`;

export function readFileAsBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result ?? '');
      const comma = url.indexOf(',');
      if (comma < 0) reject(new Error('не удалось прочитать файл'));
      else resolve(url.slice(comma + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error('не удалось прочитать файл'));
    reader.readAsDataURL(file);
  });
}

export interface PickResult {
  added: OutgoingFile[];
  notice: string | null;
}

// Reads the files of one pick one after another, starting from the size already attached; the
// first notice of the pick is kept.
export async function readPick(files: File[], attachedBytes: number,
  read: (f: File) => Promise<string> = readFileAsBase64): Promise<PickResult> {
  let total = attachedBytes;
  const added: OutgoingFile[] = [];
  let notice: string | null = null;
  const note = (text: string) => {
    notice ??= text;
  };
  for (const file of files.slice(0, MAX_FILES_PER_PICK)) {
    if (file.size > MAX_ATTACHMENT_BYTES) {
      note(`«${file.name}» больше ${formatMegabytes(MAX_ATTACHMENT_BYTES)} — пропущен`);
      continue;
    }
    if (total + file.size > MAX_TOTAL_ATTACHMENT_BYTES) {
      note(`Общий размер вложений не должен превышать ${formatMegabytes(MAX_TOTAL_ATTACHMENT_BYTES)}`);
      break;
    }
    try {
      const dataBase64 = await read(file);
      total += file.size;
      added.push({ filename: file.name, contentType: file.type || 'application/octet-stream', dataBase64, sizeBytes: file.size });
    } catch {
      note(`Не удалось прочитать «${file.name}»`);
    }
  }
  return { added, notice };
}
