import postcss from 'postcss';
import { describe, expect, it } from 'vitest';
import { compactTokens } from './compactTokens';

const compact = (css: string) => postcss([compactTokens()]).process(css, { from: undefined }).css.replace(/\s+/g, ' ').trim();

describe('compact tokens', () => {
  it.each([
    ['a fixed token is written in place and its declaration dropped',
      ':root { --space-3: 6px; } .a { padding: var(--space-3) calc(var(--space-3) * 2); }',
      ':root { } .a { padding: 6px calc(6px * 2); }'],
    ['a token a theme redeclares stays a reference',
      ':root { --accent: #2f7fd1; } html[data-theme=dark] { --accent: #4a91e0; } .a { color: var(--accent); }',
      ':root { --accent:#2f7fd1; } html[data-theme=dark] { --accent:#4a91e0; } .a { color: var(--accent); }'],
    ['a token declared away from :root stays a reference',
      '.b { --tick: 1px; } .a { width: var(--tick); }',
      '.b { --tick:1px; } .a { width: var(--tick); }'],
    ['a value longer than its reference stays behind the reference',
      ':root { --ease: cubic-bezier(.22, .61, .36, 1); } .a { transition: color .1s var(--ease); }',
      ':root { --ease:cubic-bezier(.22,.61,.36,1); } .a { transition: color .1s var(--ease); }'],
    ['a reference with a fallback keeps the declaration it reads',
      ':root { --w: 4px; } .a { width: var(--w); height: var(--w, 9px); }',
      ':root { --w:4px; } .a { width: 4px; height: var(--w, 9px); }'],
    ['a token that refers to a fixed one takes its value and stays a reference itself',
      ':root { --a: 1px; --b: var(--a); } .x { margin: var(--b); }',
      ':root { --b:1px; } .x { margin: var(--b); }'],
    ['strings and url() in a value keep their spaces',
      ':root { --font: "Segoe UI", Arial; --sign: url("data:a, b"); } html[x] { --font: Arial; --sign: none; }',
      ':root { --font:"Segoe UI", Arial; --sign:url("data:a, b"); } html[x] { --font:Arial; --sign:none; }'],
  ])('%s', (_name, css, want) => {
    expect(compact(css)).toBe(want);
  });
});
