// Copies text: through the shell's clipboard client inside the desktop shell, else the web view's own.
import { shellBridge } from '../shell/bridge';
import { writeText } from '../shell/clipboard';

export async function copyText(text: string): Promise<void> {
  if (shellBridge()) await writeText(text);
  else await navigator.clipboard.writeText(text);
}
