// The browser suite's page for letter frames alone: window.__showLetters renders the given letters in
// a scrolling feed over the fake backend, with the page's own policy and style sheet.
import '../styles/index.css';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { setInvoke } from '../api/invoke';
import { mailApi } from '../api/mailApi';
import type { AttachmentDto } from '../api/records';
import { EmailFrame } from '../areas/MailFrame';
import { FakeBackend } from './fakeBackend';

export interface LabLetter {
  html: string;
  attachments?: AttachmentDto[];
  loadRemoteImages?: boolean;
  initialHeight?: number;
  cacheKey?: number;
  spaceBefore?: number;
}

declare global {
  interface Window {
    __fake?: FakeBackend;
    __showLetters?: (letters: LabLetter[], feedHeight?: number) => void;
    __showBlocks?: (texts: string[]) => void;
  }
}

const fake = new FakeBackend('one-account');
window.__fake = fake;
setInvoke((cmd, args) => fake.invoke(cmd, args));
const mail = { ...mailApi, isDesktopShell: true };
const root = createRoot(document.getElementById('root')!);

window.__showLetters = (letters, feedHeight = 600) => {
  flushSync(() =>
    root.render(
      <div className="conv-body" style={{ height: feedHeight, overflowY: 'auto', width: 640 }}>
        {letters.map((l, i) => (
          <div key={i} style={{ paddingTop: l.spaceBefore ?? 0 }}>
            <EmailFrame mail={mail} html={l.html} attachments={l.attachments} loadRemoteImages={l.loadRemoteImages}
              initialHeight={l.initialHeight} cacheKey={l.cacheKey} />
          </div>
        ))}
      </div>,
    ),
  );
};

// The benchmark's baseline: the same number of plain text blocks, drawn by React into the same layout.
window.__showBlocks = (texts) => {
  flushSync(() =>
    root.render(
      <div className="conv-body" style={{ height: 694, overflowY: 'auto' }}>
        <div className="msg-scroller-inner">
          {texts.map((t, i) => <div key={i} className="msg in"><div className="bubble"><div className="bubble-text">{t}</div></div></div>)}
        </div>
      </div>,
    ),
  );
};
