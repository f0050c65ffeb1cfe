// Browser suite harness: serves a built folder on loopback and opens it in Debian's Chromium.
import { createServer } from 'node:http';
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const UI_DIR = join(dirname(fileURLToPath(import.meta.url)), '..');
export const ARTIFACTS = join(UI_DIR, 'test-artifacts');
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };

// Serves `folder` (dist or dist-e2e) at http://127.0.0.1:<port>/.
export async function serve(folder) {
  const root = join(UI_DIR, folder);
  if (!existsSync(join(root, 'assets'))) throw new Error(`${folder} is not built: run the build first`);
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(root, path);
    if (!file.startsWith(root) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, 'index.html');
    if (!existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((ok) => server.close(ok)) };
}

export function launch() {
  return chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium' });
}

// A page that collects console errors, page errors and policy violations into `errors`.
export async function openPage(browser, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 840 }, ...options });
  const page = await context.newPage();
  page.errors = [];
  page.on('console', (m) => m.type() === 'error' && page.errors.push(m.text()));
  page.on('pageerror', (e) => page.errors.push(String(e)));
  return page;
}

// The fake backend's recorded argument faults inside the page.
export const argumentFaults = (page) => page.evaluate(() => window.__fake.argumentFaults());

// Registers the suite's before/after hooks: a browser and `folder` served; the returned object holds
// `browser` and `site` once the suite starts. Screenshots go to ARTIFACTS.
export function browserSuite(before, after, folder = 'dist-e2e') {
  const suite = {};
  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    [suite.browser, suite.site] = await Promise.all([launch(), serve(folder)]);
  });
  after(async () => {
    await suite.browser?.close();
    await suite.site?.close();
  });
  return suite;
}
