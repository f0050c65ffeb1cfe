// Starts the interface: only inside the desktop shell, whose bridge object must be on window.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { setListen } from './api/events';
import { setInvoke } from './api/invoke';
import { mailApi, type MailApi } from './api/mailApi';
import { App } from './app/App';
import { beginStartup } from './app/startup';
import * as shellEvents from './shell/events';
import * as shellInvoke from './shell/invoke';

export const NO_SHELL_TEXT = 'WrenPost запускается только как настольное приложение.';

// How long the first drawing waits for the start-up's reads. Answered by then, it is the main layout
// itself; drawn before, the placeholder's own drawings take the page's thread while the answers come
// in, and the main layout comes later than it would have.
export const FIRST_DRAWING_WAIT_MS = 300;

const settledOrLater = (promise: Promise<unknown>, ms: number) =>
  Promise.race([promise.then(() => {}, () => {}), new Promise<void>((resolve) => setTimeout(resolve, ms))]);

export async function bootstrap(root: HTMLElement | null): Promise<MailApi | null> {
  if (!window.__shell) {
    if (root) root.textContent = NO_SHELL_TEXT;
    return null;
  }
  setInvoke(shellInvoke.invoke);
  setListen(shellEvents.listen);
  mailApi.isDesktopShell = true;
  const facade: MailApi = { ...mailApi, isDesktopShell: true };
  if (root) {
    // The start-up's reads go out before React draws anything.
    const startup = beginStartup(facade);
    await settledOrLater(startup.promise, FIRST_DRAWING_WAIT_MS);
    createRoot(root).render(
      <StrictMode>
        <App mail={facade} startup={startup} />
      </StrictMode>,
    );
  }
  return facade;
}
