// Browser suite harness: serves a built folder on loopback and opens it in Debian's Chromium.
import { createServer } from 'node:http';
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startImageServer } from './imageServer.mjs';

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

// The fake backend's recorded arguments of one command inside the page.
export const callsOf = (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c).map((x) => x.args), cmd);

// Registers the suite's before/after hooks: a browser and `folder` served, and with `images` the
// loopback image server; the returned object holds `browser`, `site` (and `images`) once the suite
// starts, and `open(query, options)`, which loads the page over the fake backend and waits for its
// first chat row. Screenshots go to ARTIFACTS.
export function browserSuite(before, after, { folder = 'dist-e2e', images = false } = {}) {
  const suite = {
    async open(query = '', options = {}) {
      const page = await openPage(suite.browser, options);
      await page.goto(`${suite.site.url}test.html?${query}`);
      await page.locator('.chat-row').first().waitFor();
      return page;
    },
  };
  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    [suite.browser, suite.site, suite.images] = await Promise.all([launch(), serve(folder), images ? startImageServer() : null]);
  });
  after(async () => {
    await suite.browser?.close();
    await suite.site?.close();
    await suite.images?.close();
  });
  return suite;
}

// Polls `check` in the test's own process until it holds; false when `timeout` ms pass first.
export async function until(check, timeout = 15_000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return true;
    if (Date.now() > end) return false;
    await new Promise((ok) => setTimeout(ok, 50));
  }
}

// Waits until every letter frame in the page has loaded and no letter frame has changed its height for
// `frames` animation frames in a row: a state of the page, not a stretch of time, so a busy machine
// only makes the wait longer.
export function lettersSettled(page, frames = 30) {
  const wait = `${Date.now()}-${Math.random()}`;
  return page.waitForFunction(([n, id]) => {
    const all = [...document.querySelectorAll('.email-frame')];
    const loading = all.some((f) => f.tagName === 'IFRAME' && f.contentDocument?.readyState !== 'complete');
    const shape = all.map((f) => f.offsetHeight).join(',');
    // Each wait counts from its own start.
    if (window.__lettersSeen?.id !== id) window.__lettersSeen = { id, shape: null, same: 0 };
    const seen = window.__lettersSeen;
    if (loading || shape !== seen.shape) {
      seen.shape = shape;
      seen.same = 0;
      return false;
    }
    return ++seen.same >= n;
  }, [frames, wait], { polling: 'raf', timeout: 60_000 });
}
