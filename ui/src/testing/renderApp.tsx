// Renders App over a fresh fake backend, as bootstrap would inside the shell.
import { render } from '@testing-library/react';
import { StrictMode } from 'react';
import { setListen } from '../api/events';
import { setInvoke } from '../api/invoke';
import { mailApi, type MailApi } from '../api/mailApi';
import { App } from '../app/App';
import { FakeBackend } from './fakeBackend';
import type { FixtureData } from './fixtures';

export function connectFake(fixture: string | FixtureData | FakeBackend = 'two-accounts'): { fake: FakeBackend; mail: MailApi } {
  const fake = fixture instanceof FakeBackend ? fixture : new FakeBackend(fixture);
  const bridge = fake.bridge();
  setInvoke(bridge.invoke);
  setListen(bridge.listen);
  return { fake, mail: { ...mailApi, isDesktopShell: true } };
}

export function renderApp(fixture: string | FixtureData | FakeBackend = 'two-accounts', { strict = true } = {}) {
  const { fake, mail } = connectFake(fixture);
  Object.defineProperty(window, '__shell', { value: fake.bridge(), configurable: true });
  const app = <App mail={mail} />;
  const view = render(strict ? <StrictMode>{app}</StrictMode> : app);
  return { fake, mail, ...view };
}
