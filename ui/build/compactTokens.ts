// Build step for the style sheet's custom properties: a token with one fixed value everywhere (sizes,
// spacings, durations) is written in place of its var() references where the value is shorter, and
// the values of the rest lose the spaces the minifier keeps in them.
import type { Declaration, Plugin } from 'postcss';

const REFERENCE = /var\((--[\w-]+)\)/g;

// A token is constant when the sheet declares it once, on :root, without var() in its value. Tokens
// that themes or densities redeclare keep their references, and so do those a script sets on an
// element (the column widths), which have no declaration on :root and are read with a fallback.
function constants(declared: Map<string, Declaration[]>): Map<string, string> {
  const found = new Map<string, string>();
  for (const [name, decls] of declared) {
    const d = decls[0];
    const value = d.value.trim();
    const onRoot = d.parent?.type === 'rule' && (d.parent as unknown as { selector: string }).selector === ':root';
    if (decls.length === 1 && onRoot && !value.includes('var(') && value.length < `var(${name})`.length) {
      found.set(name, value);
    }
  }
  return found;
}

// Spaces around commas and at the ends are dropped from a token's value unless it holds a string
// or a url(), whose text must stay as written.
const tightened = (value: string) => (/["']|url\(/.test(value) ? value.trim() : value.trim().replace(/\s*,\s*/g, ','));

export function compactTokens(): Plugin {
  return {
    postcssPlugin: 'compact-tokens',
    OnceExit(root) {
      const declared = new Map<string, Declaration[]>();
      root.walkDecls(/^--/, (d) => {
        declared.set(d.prop, [...(declared.get(d.prop) ?? []), d]);
      });
      const fixed = constants(declared);
      root.walkDecls((d) => {
        if (d.value.includes('var(')) d.value = d.value.replace(REFERENCE, (whole, name: string) => fixed.get(name) ?? whole);
        if (d.prop.startsWith('--')) {
          d.value = tightened(d.value);
          d.raws.between = ':';
        }
      });
      // The declaration goes too, unless a reference of another form (with a fallback) still reads it.
      const read = new Set<string>();
      root.walkDecls((d) => {
        for (const name of d.value.match(/--[\w-]+/g) ?? []) read.add(name);
      });
      for (const name of fixed.keys()) if (!read.has(name)) declared.get(name)![0].remove();
    },
  };
}
