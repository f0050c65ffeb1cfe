// The interface's sizes and start-up time against budgets and baselines measured in the same run:
// the application's own script (all script minus a React-only build of the same toolchain), all
// files Brotli-compressed, the style sheet (plain and Brotli), and the time to the first chat row in
// Chromium against a bare React page (the fake backend answers at once).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';
import { transform } from 'esbuild';
import { build } from 'vite';
import { launch, openPage, serve } from '../e2e/harness.mjs';

const UI = join(dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.env.UI_BENCH_RUNS ?? 15);

const files = (dir) => readdirSync(dir, { recursive: true }).map((f) => join(dir, f)).filter((f) => statSync(f).isFile());
const bytes = (list) => list.reduce((n, f) => n + statSync(f).size, 0);
const brotliText = (data) => brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const brotli = (f) => brotliText(readFileSync(f));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The bare page is built with the page's own settings (target, minifier), so React weighs the same in both.
await build({
  configFile: join(UI, 'vite.config.ts'), logLevel: 'warn', root: join(UI, 'bench/bare'),
  build: { outDir: join(UI, 'dist-bench'), rollupOptions: { input: join(UI, 'bench/bare/index.html') } },
});

// Where the bytes are: each file of the page, and the largest modules of its script (each module's
// code as the bundle renders it, minified and compressed alone).
const rendered = [];
await build({
  configFile: join(UI, 'vite.config.ts'), logLevel: 'warn', root: UI,
  build: { write: false, outDir: join(UI, 'dist-bench-modules') },
  plugins: [{
    name: 'module-sizes',
    generateBundle(_options, bundle) {
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk') continue;
        for (const [id, m] of Object.entries(chunk.modules)) {
          if (m.code) rendered.push([id.replace(/^.*\/node_modules\//, '').replace(`${UI}/`, ''), m.code]);
        }
      }
    },
  }],
});

const modules = await Promise.all(rendered.map(async ([id, code]) =>
  [id, brotliText((await transform(code, { minify: true, loader: 'js' })).code)]));

const dist = files(join(UI, 'dist'));
for (const f of dist) console.log(`ui file ${f.replace(`${UI}/`, '').padEnd(40)} ${String(statSync(f).size).padStart(8)} B  Brotli ${String(brotli(f)).padStart(7)} B`);
modules.sort((a, b) => b[1] - a[1]);
for (const [id, size] of modules.slice(0, Number(process.env.UI_BENCH_MODULES ?? 25))) console.log(`ui module ${id.padEnd(60)} Brotli ${String(size).padStart(7)} B (minified, alone)`);
const js = dist.filter((f) => f.endsWith('.js'));
const css = dist.filter((f) => f.endsWith('.css'));
const reactOnly = bytes(files(join(UI, 'dist-bench')).filter((f) => f.endsWith('.js')));
const own = bytes(js) - reactOnly;
const allBrotli = dist.reduce((n, f) => n + brotli(f), 0);
const sheet = bytes(css);
const sheetBrotli = css.reduce((n, f) => n + brotli(f), 0);

// Start-up: navigation to the first chat row, the two pages taken in turns.
const browser = await launch();
const [app, bare] = await Promise.all([serve('dist-e2e'), serve('dist-bench')]);
async function timeToRow(url) {
  const page = await openPage(browser);
  await page.goto(url, { waitUntil: 'commit' });
  const ms = await (await page.waitForFunction(() => document.querySelector('.chat-row') && performance.now(), null, { polling: 'raf' })).jsonValue();
  await page.context().close();
  return ms;
}
await timeToRow(`${app.url}test.html`);
await timeToRow(bare.url);
const appTimes = [];
const bareTimes = [];
for (let i = 0; i < RUNS; i++) {
  appTimes.push(await timeToRow(`${app.url}test.html`));
  bareTimes.push(await timeToRow(bare.url));
}
await browser.close();
await app.close();
await bare.close();

// Each row: its value, its baseline and the goal as a multiple of that baseline.
const rows = [
  ['own script (minified)', 'own_script', own, 110 * 1024, 1, 'B', `110 KB; all script ${bytes(js)} B less React alone ${reactOnly} B`],
  ['all files, Brotli', 'all_files_brotli', allBrotli, 70403, 1.3, 'B', '1.3 x 70,403 B'],
  ['style sheet', 'style_sheet', sheet, 31605, 1.15, 'B', '1.15 x 31,605 B'],
  ['style sheet, Brotli', 'style_sheet_brotli', sheetBrotli, 5930, 1.15, 'B', '1.15 x 5,930 B'],
  ['start-up to first chat row', 'startup_first_chat_row', median(appTimes), median(bareTimes), 1.5, 'ms',
    `1.5 x bare React page ${median(bareTimes).toFixed(1)} ms (median of ${RUNS})`],
];
let over = 0;
for (const [name, , value, base, goal, unit, how] of rows) {
  const budget = unit === 'ms' ? goal * base : Math.round(goal * base);
  const ratio = value / budget;
  if (ratio > 1) over++;
  const v = unit === 'ms' ? value.toFixed(1) : String(value);
  const b = unit === 'ms' ? budget.toFixed(1) : String(budget);
  console.log(`ui ${name.padEnd(28)} ${v.padStart(9)} ${unit}  budget ${b.padStart(9)} ${unit}  ratio ${ratio.toFixed(2)}${ratio > 1 ? '  OVER' : ''}  (${how})`);
}
for (const [, row, value, base, goal] of rows) console.log(`goal ui-bench ${row} ${(value / base).toFixed(2)} <= ${goal.toFixed(2)}`);
process.exit(over ? 1 : 0);
