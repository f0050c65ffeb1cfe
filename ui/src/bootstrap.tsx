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
    createRoot(root).render(
      <StrictMode>
        <App mail={facade} startup={startup} />
      </StrictMode>,
    );
  }
  return facade;
}
