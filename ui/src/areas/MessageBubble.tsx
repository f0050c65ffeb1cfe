// One message of the feed: a plain bubble or a letter card with its frame, hidden parts,
// attachments and the time that opens the original.
import { memo, useMemo, useState } from 'react';
import type { MailApi } from '../api/mailApi';
import type { MessageDto } from '../api/records';
import { estimateFrameHeight, estimateQuoteHeight } from '../conversation/feedItems';
import { formatTime } from '../format/dates';
import { rememberedFrameHeight } from '../letter/frameHeightCache';
import { HAS_BLOCKED_IMAGES, htmlIsTextOnly } from '../letter/letterHtml';
import { Avatar } from '../widgets/Avatar';
import { ChevronDownIcon, ChevronLeftIcon, ImageIcon } from '../widgets/icons';
import { AttachmentItem } from './AttachmentItem';
import { linkified } from './linkified';
import { EmailFrame } from './MailFrame';

export interface MessageBubbleProps {
  mail: MailApi;
  m: MessageDto;
  sameSender: boolean;
  showSender: boolean;
  hideSubject: boolean;
  loadRemoteImages: boolean;
  onOpenRaw: (m: MessageDto) => void;
  onReply: (m: MessageDto) => void;
  // How the browser lays the message out (see MessageFeed): 'always' for the newest messages, 'placeholder'
  // for an empty box of the message's skipped size (drawn in full a moment later); by default only
  // while it is near the view.
  layout?: 'always' | 'placeholder';
}

// A quote the HTML cleaning cut off is sanitised HTML that opens with its container's tag; a
// plain-text letter's quote is text (a header line or "> " lines), even when it names an address in
// angle brackets.
const OPENS_WITH_TAG = /^\s*<[a-z][\s\S]*>/i;

// The height a letter card is counted at while the browser skips its layout: its frame's last
// measured or estimated height, and the head and time around it.
const LETTER_CHROME = 64;
const letterHeight = (m: MessageDto) => rememberedFrameHeight(m.id) ?? estimateFrameHeight(m);
const LAYOUT_CLASS = { always: ' msg-laid-out', placeholder: ' msg-placeholder' };
const isLetterCard = (m: MessageDto) => !!m.html && !htmlIsTextOnly(m.html, m.text);

// The first height of the frame of a message drawn as a letter card; undefined for a plain bubble.
export const letterFrameHeight = (m: MessageDto) => (isLetterCard(m) ? letterHeight(m) : undefined);

// A message draws with no state of its own: a plain message has none, a letter card and the hidden
// parts keep theirs in the parts below, so the many plain messages of a feed are cheap to set up.
export const MessageBubble = memo(function MessageBubble({
  mail, m, sameSender, showSender, hideSubject, loadRemoteImages, onOpenRaw, onReply, layout,
}: MessageBubbleProps) {
  // The answer is kept per letter, so a letter is looked at once.
  const rich = isLetterCard(m);
  const showSubject = !!m.subject && !m.fromMe && !sameSender && !hideSubject && m.subject !== 'Re:';
  const parts: BubbleParts = { mail, m, showSender, showSubject, loadRemoteImages, onOpenRaw };
  const placeholder = layout === 'placeholder';
  return (
    <div id={`msg-${m.id}`} className={`msg ${m.fromMe ? 'out' : 'in'}${sameSender ? ' same-sender' : ''}${layout ? LAYOUT_CLASS[layout] : ''}`}
      style={rich ? { containIntrinsicSize: `auto ${letterHeight(m) + LETTER_CHROME}px` } : undefined}
      title="Правый клик — ответить"
      onContextMenu={(e) => {
        e.preventDefault();
        onReply(m);
      }}>
      {/* Called, not mounted: the avatar has no state, and a component of its own per message costs more than its element. */}
      {!placeholder && !m.fromMe && !sameSender && Avatar({ name: m.fromName, email: m.fromEmail, className: 'sm msg-avatar' })}
      {placeholder ? null : rich ? <LetterBubble {...parts} /> : plainBubble(parts)}
    </div>
  );
});

interface BubbleParts {
  mail: MailApi;
  m: MessageDto;
  showSender: boolean;
  showSubject: boolean;
  loadRemoteImages: boolean;
  onOpenRaw: (m: MessageDto) => void;
}

const senderOf = (m: MessageDto) => m.fromName || m.fromEmail;

function plainBubble({ mail, m, showSender, showSubject, loadRemoteImages, onOpenRaw }: BubbleParts) {
  return (
    <div className="bubble">
      {showSender && <div className="msg-sender">{senderOf(m)}</div>}
      {showSubject && <div className="msg-subject">{m.subject}</div>}
      <div className="bubble-text">{linkified(m.text, (href) => void mail.openExternal(href).catch(() => {}))}{meta(m, false, onOpenRaw)}</div>
      {hiddenParts(mail, m, loadRemoteImages)}
      {attachmentList(mail, m)}
    </div>
  );
}

// A letter card: its head, the frame, and the images it may load once the reader allows them.
function LetterBubble({ mail, m, showSender, showSubject, loadRemoteImages, onOpenRaw }: BubbleParts) {
  const [imagesAllowed, setImagesAllowed] = useState(false);
  const blocked = useMemo(() => HAS_BLOCKED_IMAGES.test(m.html ?? ''), [m.html]);
  const remoteAllowed = loadRemoteImages || imagesAllowed;
  const imagesBar = blocked && !remoteAllowed && (
    <button type="button" className="email-images-bar" title="Загрузить внешние изображения этого письма"
      onClick={() => setImagesAllowed(true)}>
      <ImageIcon size={12} /> Показать изображения
    </button>
  );
  return (
    <div className="bubble bubble-rich bubble-email">
      <div className="email-card">
        {(showSender || showSubject || imagesBar) && (
          <div className="msg-head">
            {showSender && <div className="msg-sender">{senderOf(m)}</div>}
            {showSubject && <div className="msg-subject">{m.subject}</div>}
            {imagesBar}
          </div>
        )}
        <EmailFrame mail={mail} html={m.html!} attachments={m.attachments} loadRemoteImages={remoteAllowed}
          initialHeight={estimateFrameHeight(m)} cacheKey={m.id} />
      </div>
      {hiddenParts(mail, m, remoteAllowed)}
      {attachmentList(mail, m)}
      {meta(m, true, onOpenRaw)}
    </div>
  );
}

// The time opens the original. A correspondent's plain message shows the time alone: the time is the
// whole corner, no wrapper.
function meta(m: MessageDto, rich: boolean, onOpenRaw: (m: MessageDto) => void) {
  const time = (className: string) => (
    <button type="button" className={className} title="Показать оригинальное письмо" onClick={() => onOpenRaw(m)}>
      {formatTime(m.date)}
    </button>
  );
  if (!rich && !m.fromMe && !m.isOutgoingPending && !m.isDraft) return time('bubble-meta bubble-time');
  return (
    <span className="bubble-meta">
      {m.isOutgoingPending && <span className="bubble-pending">отправляется…</span>}
      {m.isDraft && <span className="bubble-draft">Черновик</span>}
      {time('bubble-time')}
      {m.fromMe && !m.isOutgoingPending && !m.isDraft && (
        <span className="bubble-check" role="img" aria-label="Доставлено" />
      )}
    </span>
  );
}

function attachmentList(mail: MailApi, m: MessageDto) {
  return m.attachments.length > 0 && (
    <div className="att-list">{m.attachments.map((a) => <AttachmentItem key={a.id} mail={mail} att={a} />)}</div>
  );
}

function hiddenParts(mail: MailApi, m: MessageDto, remoteAllowed: boolean) {
  const signature = m.hidden?.signature?.trim() ? m.hidden.signature : null;
  const quote = m.hidden?.quote?.trim() ? m.hidden.quote : null;
  if (!signature && !quote) return null;
  return <HiddenParts mail={mail} m={m} signature={signature} quote={quote} remoteAllowed={remoteAllowed} />;
}

// The signature and quote the cleaning took out, behind "Показать скрытое".
function HiddenParts({ mail, m, signature, quote, remoteAllowed }: {
  mail: MailApi; m: MessageDto; signature: string | null; quote: string | null; remoteAllowed: boolean;
}) {
  const [expanded, setExpanded] = useState(false);
  // A plain-text letter's quote is text: its tags were never cleaned as HTML.
  const quoteAsHtml = quote !== null && !!m.html && OPENS_WITH_TAG.test(quote);
  if (!expanded) {
    return (
      <button type="button" className="hidden-toggle" title="Показать скрытую подпись и цитату" onClick={() => setExpanded(true)}>
        <ChevronDownIcon size={12} /> Показать скрытое
      </button>
    );
  }
  return (
    <>
      {signature && <div className="hidden-body">{signature}</div>}
      {quote && (quoteAsHtml ? (
        <div className="hidden-body hidden-body-html">
          <EmailFrame mail={mail} html={quote} attachments={m.attachments} loadRemoteImages={remoteAllowed}
            initialHeight={estimateQuoteHeight(quote)} />
        </div>
      ) : <div className="hidden-body">{quote}</div>)}
      <button type="button" className="hidden-toggle" onClick={() => setExpanded(false)}>
        <ChevronLeftIcon size={12} /> Скрыть
      </button>
    </>
  );
}
