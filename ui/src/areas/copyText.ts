// Copies text: through the shell's clipboard client inside the desktop shell, else the web view's own.
import { shellBridge } from '../shell/bridge';

export async function copyText(text: string): Promise<void> {
  if (shellBridge()) {
    // The clipboard client is loaded the first time something is copied.
    const { writeText } = await import('../shell/clipboard');
    await writeText(text);
  } else {
    await navigator.clipboard.writeText(text);
  }
}
