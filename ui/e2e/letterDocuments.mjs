// Prints, as JSON, the frame documents the interface builds for the shared test letters (the hostile
// letter blocked and allowed, the letter of links), for the desktop program's test in WebKitGTK.
// Usage: node e2e/letterDocuments.mjs <host:port of the image server>
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { transformSync } from 'esbuild';
import { hostileLetter, LINKS_LETTER } from './letters.mjs';

const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../src/letter/letterHtml.ts'), 'utf8');
const { code } = transformSync(source, { loader: 'ts', format: 'esm' });
const { wrapEmailHtml, unblockRemoteImages } = await import(`data:text/javascript;base64,${Buffer.from(code).toString('base64')}`);
const letter = hostileLetter(process.argv[2]);
console.log(JSON.stringify({
  blocked: wrapEmailHtml(letter, false),
  allowed: wrapEmailHtml(unblockRemoteImages(letter), true),
  links: wrapEmailHtml(LINKS_LETTER, false),
}));
