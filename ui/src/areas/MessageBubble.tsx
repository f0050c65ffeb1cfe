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
import { LinkifiedText } from './LinkifiedText';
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
}

const HAS_TAG = /<[a-z][\s\S]*>/i;

// The height a letter card is counted at while the browser skips its layout: its frame's last
// measured or estimated height, and the head and time around it.
const LETTER_CHROME = 64;
const letterHeight = (m: MessageDto) => rememberedFrameHeight(m.id) ?? estimateFrameHeight(m);

export const MessageBubble = memo(function MessageBubble({
  mail, m, sameSender, showSender, hideSubject, loadRemoteImages, onOpenRaw, onReply,
}: MessageBubbleProps) {
  const [expanded, setExpanded] = useState(false);
  const [imagesAllowed, setImagesAllowed] = useState(false);
  const rich = useMemo(() => !!m.html && !htmlIsTextOnly(m.html, m.text), [m.html, m.text]);
  const blocked = useMemo(() => rich && HAS_BLOCKED_IMAGES.test(m.html ?? ''), [rich, m.html]);
  const remoteAllowed = loadRemoteImages || imagesAllowed;
  const showSubject = !!m.subject && !m.fromMe && !sameSender && !hideSubject && m.subject !== 'Re:';
  const open = (href: string) => void mail.openExternal(href).catch(() => {});
  const sender = m.fromName || m.fromEmail;
  const signature = m.hidden?.signature?.trim() ? m.hidden.signature : null;
  const quote = m.hidden?.quote?.trim() ? m.hidden.quote : null;
  // A plain-text letter's quote is text: its tags were never cleaned as HTML.
  const quoteAsHtml = quote !== null && !!m.html && HAS_TAG.test(quote);

  const hidden = (signature || quote) && (
    expanded ? (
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
    ) : (
      <button type="button" className="hidden-toggle" title="Показать скрытую подпись и цитату" onClick={() => setExpanded(true)}>
        <ChevronDownIcon size={12} /> Показать скрытое
      </button>
    )
  );

  const time = (className: string) => (
    <button type="button" className={className} title="Показать оригинальное письмо" onClick={() => onOpenRaw(m)}>
      {formatTime(m.date)}
    </button>
  );
  // A correspondent's plain message shows the time alone: the time is the whole corner, no wrapper.
  const meta = !rich && !m.fromMe && !m.isOutgoingPending && !m.isDraft ? time('bubble-meta bubble-time') : (
    <span className="bubble-meta">
      {m.isOutgoingPending && <span className="bubble-pending">отправляется…</span>}
      {m.isDraft && <span className="bubble-draft">Черновик</span>}
      {time('bubble-time')}
      {m.fromMe && !m.isOutgoingPending && !m.isDraft && (
        <span className="bubble-check" role="img" aria-label="Доставлено" />
      )}
    </span>
  );

  const attachments = m.attachments.length > 0 && (
    <div className="att-list">{m.attachments.map((a) => <AttachmentItem key={a.id} mail={mail} att={a} />)}</div>
  );

  const imagesBar = blocked && !remoteAllowed && (
    <button type="button" className="email-images-bar" title="Загрузить внешние изображения этого письма"
      onClick={() => setImagesAllowed(true)}>
      <ImageIcon size={12} /> Показать изображения
    </button>
  );

  return (
    <div id={`msg-${m.id}`} className={`msg ${m.fromMe ? 'out' : 'in'}${sameSender ? ' same-sender' : ''}`}
      style={rich ? { containIntrinsicSize: `auto ${letterHeight(m) + LETTER_CHROME}px` } : undefined}
      title="Правый клик — ответить"
      onContextMenu={(e) => {
        e.preventDefault();
        onReply(m);
      }}>
      {!m.fromMe && !sameSender && <Avatar name={m.fromName} email={m.fromEmail} className="sm msg-avatar" />}
      {rich ? (
        <div className="bubble bubble-rich bubble-email">
          <div className="email-card">
            {(showSender || showSubject || imagesBar) && (
              <div className="msg-head">
                {showSender && <div className="msg-sender">{sender}</div>}
                {showSubject && <div className="msg-subject">{m.subject}</div>}
                {imagesBar}
              </div>
            )}
            <EmailFrame mail={mail} html={m.html!} attachments={m.attachments} loadRemoteImages={remoteAllowed}
              initialHeight={estimateFrameHeight(m)} cacheKey={m.id} />
          </div>
          {hidden}
          {attachments}
          {meta}
        </div>
      ) : (
        <div className="bubble">
          {showSender && <div className="msg-sender">{sender}</div>}
          {showSubject && <div className="msg-subject">{m.subject}</div>}
          <div className="bubble-text"><LinkifiedText text={m.text} onOpen={open} />{meta}</div>
          {hidden}
          {attachments}
        </div>
      )}
    </div>
  );
});
