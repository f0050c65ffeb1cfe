// Prints, as JSON, the frame documents the interface builds for the shared test letters (the hostile
// letter blocked and allowed, the letter of links), for the desktop program's test in WebKitGTK.
// Usage: node e2e/letterDocuments.mjs <host:port of the image server>
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildSync } from 'esbuild';
import { hostileLetter, LINKS_LETTER } from './letters.mjs';

// Bundled with the frame's style sheet, which the module imports as text.
const { outputFiles: [{ text: code }] } = buildSync({
  entryPoints: [join(dirname(fileURLToPath(import.meta.url)), '../src/letter/letterHtml.ts')],
  bundle: true, write: false, format: 'esm', loader: { '.css': 'text' },
});
const { wrapEmailHtml, unblockRemoteImages } = await import(`data:text/javascript;base64,${Buffer.from(code).toString('base64')}`);
const letter = hostileLetter(process.argv[2]);
console.log(JSON.stringify({
  blocked: wrapEmailHtml(letter, false),
  allowed: wrapEmailHtml(unblockRemoteImages(letter), true),
  links: wrapEmailHtml(LINKS_LETTER, false),
}));
