// The sandboxed frame that shows a letter's HTML; letter HTML goes nowhere else. It loads only near
// the visible part of the feed, sizes itself to its content and resolves inline images.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { MailApi } from '../api/mailApi';
import type { AttachmentDto } from '../api/records';
import { rememberedFrameHeight, rememberFrameHeight } from '../letter/frameHeightCache';
import { replaceContentId, unblockRemoteImages, wrapEmailHtml } from '../letter/letterHtml';
import { watchNear } from '../letter/nearWatch';

export const MIN_FRAME_HEIGHT = 48;
const MEASURE_DELAYS = [60, 250, 800, 1600];

export interface FrameResizeDetail {
  delta: number;
  top: number;
}

export interface EmailFrameProps {
  mail: MailApi;
  html: string;
  attachments?: AttachmentDto[];
  loadRemoteImages?: boolean;
  initialHeight?: number;
  cacheKey?: number;
  className?: string;
}

const floorHeight = (h: number) => Math.max(MIN_FRAME_HEIGHT, h);

// Whether the element given to the returned ref lies within the feed's scroll area widened above and
// below. The ref watches the element itself, so mounting a frame costs no extra render.
function useNear(): [boolean, (el: HTMLElement | null) => (() => void) | undefined] {
  const [near, setNear] = useState(() => typeof IntersectionObserver === 'undefined');
  const ref = useCallback((el: HTMLElement | null) => {
    if (!el || typeof IntersectionObserver === 'undefined') return undefined;
    return watchNear(el, setNear);
  }, []);
  return [near, ref];
}

// The letter's HTML with its inline images as data URLs; the unchanged HTML until they arrive.
function useInlineImages(mail: MailApi, html: string, attachments: AttachmentDto[] | undefined): string {
  const [resolved, setResolved] = useState<{ html: string; content: string } | null>(null);
  useEffect(() => {
    const wanted = (attachments ?? []).filter((a) => a.isImage && a.isDownloaded && a.contentId);
    if (wanted.length === 0) return;
    let current = true;
    void Promise.all(wanted.map((a) => mail.attachmentUrl(a.id).catch(() => null))).then((urls) => {
      if (!current) return;
      let content = html;
      wanted.forEach((a, i) => {
        const url = urls[i];
        if (url) content = replaceContentId(content, a.contentId!, url);
      });
      setResolved({ html, content });
    });
    return () => {
      current = false;
      setResolved(null);
    };
  }, [mail, html, attachments]);
  return resolved && resolved.html === html ? resolved.content : html;
}

// A letter far from the view is only a placeholder of its last height: the document and all that
// serves it (inline images, measuring) exist while it is near. Most letters of a long feed are far,
// so opening one sets up no more than this for each.
export function EmailFrame(props: EmailFrameProps) {
  const { initialHeight = 120, cacheKey, className: extraClass = '' } = props;
  const [height, setHeight] = useState(() =>
    floorHeight((cacheKey !== undefined ? rememberedFrameHeight(cacheKey) : undefined) ?? initialHeight));
  const [near, nearRef] = useNear();
  const className = `email-frame${extraClass ? ` ${extraClass}` : ''}`;
  if (!near) return <div ref={nearRef} className={`${className} email-frame-placeholder`} style={{ height: `${height}px` }} />;
  return <LiveFrame {...props} className={className} height={height} onHeight={setHeight} nearRef={nearRef} />;
}

interface LiveFrameProps extends EmailFrameProps {
  className: string;
  height: number;
  onHeight: (height: number) => void;
  nearRef: (el: HTMLElement | null) => (() => void) | undefined;
}

// The frame with the letter's document, sized to its content.
function LiveFrame({
  mail, html, attachments, loadRemoteImages = false, cacheKey, className, height, onHeight, nearRef,
}: LiveFrameProps) {
  const frameRef = useRef<HTMLIFrameElement | null>(null);
  const heightRef = useRef(height);
  const content = useInlineImages(mail, html, attachments);
  const srcDoc = useMemo(
    () => wrapEmailHtml(loadRemoteImages ? unblockRemoteImages(content) : content, loadRemoteImages),
    [content, loadRemoteImages],
  );

  // Measuring starts each time the current document has loaded (never on the one it replaces) and
  // stops when it is emptied or the frame goes.
  const srcDocRef = useRef(srcDoc);
  srcDocRef.current = srcDoc;
  const [loaded, setLoaded] = useState<{ doc: string } | null>(null);
  useEffect(() => {
    const frame = frameRef.current;
    const doc = frame?.contentDocument;
    if (!frame || !doc || !doc.body || loaded?.doc !== srcDoc) return;
    let frameRequest = 0;
    const timers: ReturnType<typeof setTimeout>[] = [];
    const measure = () => {
      const body = frame.contentDocument?.body;
      if (!body) return;
      const next = floorHeight(Math.ceil(Math.max(body.scrollHeight, body.offsetHeight, body.getBoundingClientRect().height)));
      const delta = next - heightRef.current;
      if (Math.abs(delta) <= 1) return;
      heightRef.current = next;
      frame.style.height = `${next}px`;
      onHeight(next);
      if (cacheKey !== undefined) rememberFrameHeight(cacheKey, next);
      const detail: FrameResizeDetail = { delta, top: frame.getBoundingClientRect().top };
      frame.dispatchEvent(new CustomEvent('email-frame-resize', { detail, bubbles: true }));
    };
    const soon = () => {
      cancelAnimationFrame(frameRequest);
      frameRequest = requestAnimationFrame(measure);
    };
    measure();
    for (const ms of MEASURE_DELAYS) timers.push(setTimeout(measure, ms));
    const observers: { disconnect(): void }[] = [];
    try {
      const resize = new ResizeObserver(soon);
      resize.observe(doc.documentElement);
      resize.observe(doc.body);
      observers.push(resize);
      const mutation = new MutationObserver(soon);
      mutation.observe(doc.body, { childList: true, subtree: true, attributes: true, characterData: true });
      observers.push(mutation);
    } catch {
      // The timed measurements and font readiness still size the frame.
    }
    let live = true;
    doc.fonts?.ready.then(() => live && soon(), () => {});
    return () => {
      live = false;
      cancelAnimationFrame(frameRequest);
      timers.forEach(clearTimeout);
      observers.forEach((o) => o.disconnect());
    };
  }, [srcDoc, loaded, cacheKey, onHeight]);

  const frameNearRef = useCallback((el: HTMLIFrameElement | null) => {
    frameRef.current = el;
    const stop = nearRef(el);
    return () => {
      frameRef.current = null;
      stop?.();
    };
  }, [nearRef]);

  return (
    <iframe
      ref={frameNearRef}
      className={className}
      title="Содержимое письма"
      // Same origin so the feed can measure it; pop-ups so a link click reaches the shell as a new
      // window, which it refuses and hands to the system browser. Never scripts.
      sandbox="allow-same-origin allow-popups"
      referrerPolicy="no-referrer"
      scrolling="no"
      srcDoc={srcDoc}
      style={{ height: `${height}px` }}
      onLoad={() => setLoaded({ doc: srcDocRef.current })}
    />
  );
}
