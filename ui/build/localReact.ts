// Build step for the page's imports from React: React ships CommonJS only, so the bundle reaches each
// of its exports as a property of the module object (`r.useState(`, `r.createElement(`), a name the
// minifier cannot shorten. The interface's own modules import React through a small module that
// binds each export to a constant once, and those constants are mangled like any other; React's own
// modules keep importing React itself.
import { createRequire } from 'node:module';
import type { Plugin } from 'vite';

const PACKAGES = ['react'];
const PREFIX = '\0local-exports:';

function rebinding(pkg: string): string {
  const names = Object.keys(createRequire(import.meta.url)(pkg)).filter((n) => /^[A-Za-z]\w*$/.test(n));
  // Named imports rather than a namespace, which for a CommonJS module costs a helper that copies it.
  // Exports nobody imports are dropped by tree-shaking.
  return `import m, { ${names.map((n) => `${n} as _${n}`).join(', ')} } from '${pkg}';\n`
    + names.map((n) => `export const ${n} = _${n};\n`).join('')
    + 'export default m;\n';
}

export function localReact(): Plugin {
  return {
    name: 'local-react',
    enforce: 'pre',
    resolveId(source, importer) {
      const own = importer !== undefined && !importer.includes('/node_modules/') && !importer.startsWith(PREFIX);
      return own && PACKAGES.includes(source) ? PREFIX + source : null;
    },
    load(id) {
      return id.startsWith(PREFIX) ? rebinding(id.slice(PREFIX.length)) : null;
    },
  };
}
