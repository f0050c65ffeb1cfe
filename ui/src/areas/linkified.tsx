// Plain text with its web and mail addresses as links that open outside the program.
import type { ReactNode } from 'react';
import { splitLinks } from '../conversation/links';

// The text itself when it holds no address (most messages), else its pieces with the links. A plain
// function, not a component: a message's text costs no component of its own.
export function linkified(text: string, onOpen: (href: string) => void): ReactNode {
  const pieces = splitLinks(text);
  if (pieces.length === 1 && pieces[0].kind === 'text') return pieces[0].value;
  return pieces.map((p, i) =>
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
    ));
}
