// Scrolling the chat list of 5,000 chats in Chromium: the 95th-percentile frame time while the list
// scrolls against the same page idle, measured in the same run, and the longest frame while scrolling.
// A page of 5,000 static rows scrolled the same way takes turns with it: what the machine itself allows
// at the moment (a busy machine drops frames on any page). Main-thread time per frame (Chromium's own
// task time) is printed for both: it shows what the list costs where frame times only show whether a
// frame was missed.
import { launch, openPage, serve } from '../e2e/harness.mjs';

const IDLE_FRAMES = 120;
const SCROLL_FRAMES = 300;
// A fast flick: a few rows per frame, down and back up.
const STEP_PX = 90;
const RATIO_BUDGET = 1.5;
const ROUNDS = Number(process.env.UI_BENCH_ROUNDS ?? 5);
const LONGEST_BUDGET_MS = 50;

const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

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

async function taskSeconds(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value;
}

// One round on a page: idle, then scrolling; the main thread's busy time per scrolled frame.
async function round(subject) {
  await subject.page.bringToFront();
  const idle = await frameTimes(subject.page, IDLE_FRAMES, 0);
  const before = await taskSeconds(subject.cdp);
  const scrolling = await frameTimes(subject.page, SCROLL_FRAMES, STEP_PX);
  const busyMs = ((await taskSeconds(subject.cdp)) - before) * 1000 / SCROLL_FRAMES;
  return { ratio: p95(scrolling) / p95(idle), idleP95: p95(idle), scrollP95: p95(scrolling), longest: Math.max(...scrolling), busyMs };
}

async function subject(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  // Warm up: the code paths and the row cache.
  await frameTimes(page, 60, STEP_PX);
  await page.locator('.chat-list').evaluate((el) => { el.scrollTop = 0; });
  return { page, cdp, rounds: [] };
}

const browser = await launch();
const app = await serve('dist-e2e');
const page = await openPage(browser);
await page.goto(`${app.url}test.html?fixture=many-chats`);
await page.locator('.chat-row').first().waitFor();
const total = await page.evaluate(() => window.__fake.data.chats.length);
const list = await subject(page);

const plainPage = await openPage(browser);
await plainPage.setContent(`<div class="chat-list" style="height:800px;overflow-y:auto">${
  Array.from({ length: total }, (_, i) => `<div style="height:52px">Собеседник ${i + 1}</div>`).join('')}</div>`);
const plain = await subject(plainPage);

// The list and the static page take turns, so both see the same machine; each figure is the median
// over the rounds, so one stall of the machine does not decide the result.
for (let i = 0; i < ROUNDS; i++) {
  list.rounds.push(await round(list));
  plain.rounds.push(await round(plain));
}
const drawn = await page.locator('.chat-row').count();
await browser.close();
await app.close();

const summary = ({ rounds }) => Object.fromEntries(Object.keys(rounds[0]).map((k) => [k, median(rounds.map((r) => r[k]))]));
const l = summary(list);
const s = summary(plain);
// A frame over the budget counts against the list unless the static page stalled as long in the same
// run: then the machine, not the list, held the frame.
const longestOver = l.longest > LONGEST_BUDGET_MS && l.longest > s.longest;
const over = l.ratio > RATIO_BUDGET || longestOver;
console.log(`ui chat list scroll (${total} chats, ${drawn} rows drawn)  p95 ${l.scrollP95.toFixed(1)} ms  idle p95 ${l.idleP95.toFixed(1)} ms  `
  + `ratio ${l.ratio.toFixed(2)} (budget ${RATIO_BUDGET})  longest ${l.longest.toFixed(1)} ms (budget ${LONGEST_BUDGET_MS} ms${
    l.longest > LONGEST_BUDGET_MS && !longestOver ? ', the static page stalled as long' : ''})  `
  + `main thread ${l.busyMs.toFixed(1)} ms/frame${over ? '  OVER' : ''}  (medians of ${ROUNDS} rounds; ratios ${
    list.rounds.map((r) => r.ratio.toFixed(2)).join(', ')}; longest ${list.rounds.map((r) => r.longest.toFixed(0)).join(', ')} ms)`);
console.log(`ui   static rows for reference           p95 ${s.scrollP95.toFixed(1)} ms  idle p95 ${s.idleP95.toFixed(1)} ms  `
  + `ratio ${s.ratio.toFixed(2)}  longest ${s.longest.toFixed(1)} ms  main thread ${s.busyMs.toFixed(1)} ms/frame  (longest ${
    plain.rounds.map((r) => r.longest.toFixed(0)).join(', ')} ms)`);
console.log(`goal chat-scroll-bench p95 frame scrolling/idle ${l.ratio.toFixed(4)} <= ${RATIO_BUDGET}`);
// The longest frame is held to its budget or to the static page's own longest, whichever is larger.
console.log(`goal chat-scroll-bench longest frame ms ${l.longest.toFixed(1)} <= ${Math.max(LONGEST_BUDGET_MS, s.longest).toFixed(1)}`);
process.exit(over ? 1 : 0);
