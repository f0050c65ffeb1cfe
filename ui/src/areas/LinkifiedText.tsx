// Plain text with its web and mail addresses as links that open outside the program.
import { useMemo } from 'react';
import { splitLinks } from '../conversation/links';

export function LinkifiedText({ text, onOpen }: { text: string; onOpen: (href: string) => void }) {
  const pieces = useMemo(() => splitLinks(text), [text]);
  return (
    <>
      {pieces.map((p, i) =>
        p.kind === 'text' ? (
          p.value
        ) : (
          <a key={i} href={p.href} target={p.href} title={p.href}
            onClick={(e) => {
              e.preventDefault();
              e.stopPropagation();
              onOpen(p.href);
            }}
            onAuxClick={(e) => e.preventDefault()}>
            {p.value}
          </a>
        ),
      )}
    </>
  );
}
