// Scrolling the chat list of 5,000 chats in Chromium: the 95th-percentile frame time while the list
// scrolls against the same page idle, measured in the same run, and the longest frame while scrolling.
// A page of 5,000 static rows scrolled the same way is printed beside it: what the machine itself
// allows at the moment (a busy machine drops frames on any page).
import { launch, openPage, serve } from '../e2e/harness.mjs';

const IDLE_FRAMES = 240;
const SCROLL_FRAMES = 480;
// A fast flick: a few rows per frame, down and back up.
const STEP_PX = 90;
const RATIO_BUDGET = 1.5;
const ROUNDS = 3;
const LONGEST_BUDGET_MS = 50;

const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];

// Frame intervals from requestAnimationFrame; with a step, the list is scrolled once per frame.
function frameTimes(page, frames, step) {
  return page.evaluate(({ frames, step }) => new Promise((resolve) => {
    const list = document.querySelector('.chat-list');
    const times = [];
    let last = null;
    let dir = 1;
    const tick = (t) => {
      if (last !== null) times.push(t - last);
      last = t;
      if (step) {
        if (list.scrollTop + list.clientHeight + step >= list.scrollHeight) dir = -1;
        else if (list.scrollTop - step <= 0) dir = 1;
        list.scrollTop += dir * step;
      }
      if (times.length >= frames) resolve(times);
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }), { frames, step });
}

const browser = await launch();
const app = await serve('dist-e2e');
const page = await openPage(browser);
await page.goto(`${app.url}test.html?fixture=many-chats`);
await page.locator('.chat-row').first().waitFor();
const total = await page.evaluate(() => window.__fake.data.chats.length);
// Warm up: the code paths and the row cache.
await frameTimes(page, 60, STEP_PX);
await page.locator('.chat-list').evaluate((el) => { el.scrollTop = 0; });
// Three rounds, idle then scrolling each time; the round with the median ratio is the result.
const rounds = [];
for (let i = 0; i < ROUNDS; i++) {
  const idle = await frameTimes(page, IDLE_FRAMES, 0);
  const scrolling = await frameTimes(page, SCROLL_FRAMES, STEP_PX);
  rounds.push({ idle, scrolling, ratio: p95(scrolling) / p95(idle) });
}
rounds.sort((a, b) => a.ratio - b.ratio);
const { idle, scrolling } = rounds[Math.floor(ROUNDS / 2)];
const drawn = await page.locator('.chat-row').count();

const plain = await openPage(browser);
await plain.setContent(`<div class="chat-list" style="height:800px;overflow-y:auto">${
  Array.from({ length: total }, (_, i) => `<div style="height:52px">Собеседник ${i + 1}</div>`).join('')}</div>`);
await frameTimes(plain, 60, STEP_PX);
const plainIdle = await frameTimes(plain, IDLE_FRAMES, 0);
const plainScrolling = await frameTimes(plain, SCROLL_FRAMES, STEP_PX);
await browser.close();
await app.close();

const idleP95 = p95(idle);
const scrollP95 = p95(scrolling);
const longest = Math.max(...scrolling);
const ratio = scrollP95 / idleP95;
const over = ratio > RATIO_BUDGET || longest > LONGEST_BUDGET_MS;
console.log(`ui chat list scroll (${total} chats, ${drawn} rows drawn)  p95 ${scrollP95.toFixed(1)} ms  idle p95 ${idleP95.toFixed(1)} ms  `
  + `ratio ${ratio.toFixed(2)} (budget ${RATIO_BUDGET})  longest ${longest.toFixed(1)} ms (budget ${LONGEST_BUDGET_MS} ms)${over ? '  OVER' : ''}  `
  + `(median of ${ROUNDS} rounds; ratios ${rounds.map((r) => r.ratio.toFixed(2)).join(', ')})`);
console.log(`ui   static rows for reference           p95 ${p95(plainScrolling).toFixed(1)} ms  idle p95 ${p95(plainIdle).toFixed(1)} ms  `
  + `ratio ${(p95(plainScrolling) / p95(plainIdle)).toFixed(2)}  longest ${Math.max(...plainScrolling).toFixed(1)} ms`);
process.exit(over ? 1 : 0);
