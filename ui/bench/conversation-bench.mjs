// The open conversation in Chromium, against baselines measured in the same run: opening 200 mixed
// messages against drawing 200 plain blocks, live letter documents with 1,000 messages in view against
// the frames within the load zone, the heap with 1,000 messages against 200, and the heap after
// opening 50 chats in turn against after the first.
import { launch, openPage, serve } from '../e2e/harness.mjs';

const RUNS = Number(process.env.UI_BENCH_RUNS ?? 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const browser = await launch();
const site = await serve('dist-e2e');

// Both timings run the same way. The action starts in a frame's animation callbacks, so neither waits
// for the next frame to begin (that wait, up to a frame's length, fell on whichever side happened to
// start early in a frame); the time runs to the end of the first frame that holds the result: a message
// posted in that frame is handled once it is painted, before the work the paint starts (letter frames
// that came near load). Each run starts from a collected heap, so no run pays for an earlier one's
// garbage. Installed in the page before its scripts run.
function installFrameTimer() {
  const painted = () => new Promise((ok) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = ok;
    channel.port2.postMessage(0);
  });
  const nextFrame = () => new Promise((ok) => requestAnimationFrame(ok));
  // With `complete`: [time to the first frame where done(), time to the first where complete()].
  const timeFromFrame = async (action, done, complete) => {
    await nextFrame();
    const start = performance.now();
    action();
    let first;
    for (;;) {
      await painted();
      if (first === undefined && done()) first = performance.now() - start;
      if (first !== undefined && !complete) return first;
      if (first !== undefined && complete()) return [first, performance.now() - start];
      await nextFrame();
    }
  };
  window.__timeFromFrame = (action, done) => timeFromFrame(action, done);
  window.__timesFromFrame = timeFromFrame;
}

async function benchPage(browser, url) {
  const page = await openPage(browser);
  await page.addInitScript(installFrameTimer);
  page.cdp = await page.context().newCDPSession(page);
  await page.goto(url);
  return page;
}

async function collect(page) {
  await page.cdp.send('HeapProfiler.collectGarbage');
  await page.cdp.send('HeapProfiler.collectGarbage');
}

// Time from the click on a chat row until its `count` messages are in the feed and painted (those out
// of view may still be empty boxes). With `whole`: that and the time until every one is drawn too.
async function openTimed(page, chatId, count, whole = false) {
  return page.evaluate(([id, n, both]) => {
    const row = [...document.querySelectorAll('.chat-row')].find((r) => r.dataset.chatId === String(id))
      ?? [...document.querySelectorAll('.chat-row')][id];
    const inFeed = () => document.querySelectorAll('.msg').length === n;
    if (!both) return window.__timeFromFrame(() => row.click(), inFeed);
    return window.__timesFromFrame(() => row.click(), inFeed, () => !document.querySelector('.msg-placeholder'));
  }, [chatId, count, whole]);
}

async function rowIndex(page, title, preview) {
  return page.evaluate(([t, p]) => [...document.querySelectorAll('.chat-row')]
    .findIndex((r) => r.textContent.includes(t) && r.textContent.includes(p)), [title, preview]);
}

const page = await benchPage(browser, `${site.url}test.html?fixture=conversation`);
const heap = async () => {
  await collect(page);
  return (await page.cdp.send('Runtime.getHeapUsage')).usedSize;
};
await page.locator('.chat-row').first().waitFor();
const big = await rowIndex(page, 'Иван Смирнов', 'Сообщение 400');
const small = await rowIndex(page, 'Книжный клуб', '');
const others = await page.locator('.chat-row').count();

// The baseline: 200 plain blocks with the same texts, drawn by React into the same layout.
await openTimed(page, small, 3);
await openTimed(page, big, 200);
// The messages out of view are drawn just after the first frame; the blocks get all their texts.
await page.waitForFunction(() => !document.querySelector('.msg-placeholder'));
const texts = await page.evaluate(() => [...document.querySelectorAll('.msg')].map((m) => m.textContent));
const lab = await benchPage(browser, `${site.url}frame-lab.html`);
await lab.waitForFunction(() => typeof window.__showBlocks === 'function');

// The shell answers with JSON text that the page parses. The fake builds its answers in the page (a
// filter over every stored message and a JSON round trip), which would bill the opening for the
// shell's part; while the opening is timed, the big chat's first page is prepared text, parsed anew
// for each opening.
await page.evaluate((id) => {
  const fake = window.__fake;
  const text = JSON.stringify(fake.data.messages.filter((m) => m.chatId === id).slice(-200));
  const invoke = fake.invoke.bind(fake);
  fake.invoke = async (cmd, args) => {
    if (cmd !== 'list_messages' || args?.chatId !== id || args.before != null || args.limit !== 200) return invoke(cmd, args);
    await Promise.resolve();
    return JSON.parse(text);
  };
}, 21);

// Opening 200 mixed messages (after a small chat) and drawing the blocks (after none) take turns, so
// the shared machine's load weighs on both alike; the first round warms both up and is not counted.
const openTimes = [];
const wholeTimes = [];
const blockTimes = [];
for (let i = 0; i < RUNS + 1; i++) {
  await openTimed(page, small, 3);
  await collect(page);
  const [first, whole] = await openTimed(page, big, 200, true);
  openTimes.push(first);
  wholeTimes.push(whole);
  await lab.evaluate(() => window.__showBlocks([]));
  await collect(lab);
  blockTimes.push(await lab.evaluate((t) =>
    window.__timeFromFrame(() => window.__showBlocks(t), () => document.querySelectorAll('.msg').length === t.length), texts));
}
openTimes.shift();
wholeTimes.shift();
blockTimes.shift();
await lab.context().close();
await page.evaluate(() => delete window.__fake.invoke);

// Heap with 200 messages in view, then with 1,000 (the fake answers the first page with 1,000).
await openTimed(page, small, 3);
await openTimed(page, big, 200);
await page.waitForTimeout(2000);
const heap200 = await heap();
await page.evaluate(() => {
  const fake = window.__fake;
  const own = fake.data.messages.filter((m) => m.chatId === 21);
  const extra = [];
  for (let copy = 1; extra.length + own.length < 1000; copy++) {
    for (const m of own) {
      if (extra.length + own.length >= 1000) break;
      const date = new Date(Date.parse(m.date) - copy * 1000 * 3_600_000).toISOString();
      extra.push({ ...m, id: m.id + copy * 100_000, date, attachments: m.attachments.map((a) => ({ ...a, id: a.id + copy * 1_000_000 })) });
    }
  }
  const thousand = [...extra.sort((a, b) => (a.date < b.date ? -1 : 1)), ...own];
  fake.answer('list_messages', (a, d) => (a.chatId === 21 && a.before == null ? thousand
    : d.messages.filter((m) => m.chatId === a.chatId && (a.before == null || m.date < a.before)).slice(-a.limit)));
});
await openTimed(page, small, 3);
await openTimed(page, big, 1000);
await page.waitForTimeout(2000);
const heap1000 = await heap();
const frames = await page.evaluate(() => {
  const feed = document.querySelector('.conv-body').getBoundingClientRect();
  const all = [...document.querySelectorAll('.email-frame')];
  const inZone = all.filter((f) => {
    const r = f.getBoundingClientRect();
    return r.bottom >= feed.top - 800 && r.top <= feed.bottom + 800;
  }).length;
  return { live: all.filter((f) => f.tagName === 'IFRAME' && f.contentDocument?.body?.childElementCount).length, inZone, all: all.length };
});

// Fifty chats opened in turn: the heap after the last against after the first.
await page.evaluate(() => window.__fake.answer('list_messages', (a, d) =>
  d.messages.filter((m) => m.chatId === a.chatId && (a.before == null || m.date < a.before)).slice(-a.limit)));
await openTimed(page, small, 3);
await openTimed(page, big, 200);
await page.waitForTimeout(1000);
const heapFirst = await heap();
for (let i = 1; i < 49; i++) {
  const index = i % others === big ? small : i % others;
  await page.evaluate((n) => document.querySelectorAll('.chat-row')[n].click(), index);
  await page.waitForTimeout(60);
}
await openTimed(page, small, 3);
await openTimed(page, big, 200);
await page.waitForTimeout(1000);
const heapLast = await heap();

await browser.close();
await site.close();

const MB = 1024 * 1024;
const rows = [
  ['open 200 mixed messages', median(openTimes), 2 * median(blockTimes), 'ms',
    `2 x 200 plain blocks ${median(blockTimes).toFixed(1)} ms (median of ${RUNS})`],
  ['live letter documents, 1000 in view', frames.live, Math.max(1, frames.inZone), '', `frames within the view ± 800 px: ${frames.inZone} of ${frames.all}`],
  ['heap with 1000 messages', heap1000 / MB, 3 * heap200 / MB, 'MB', `3 x heap with 200: ${(heap200 / MB).toFixed(1)} MB`],
  ['heap after 50 chats opened', heapLast / MB, 1.2 * heapFirst / MB, 'MB', `1.2 x heap after the first: ${(heapFirst / MB).toFixed(1)} MB`],
];
let over = 0;
for (const [name, value, budget, unit, how] of rows) {
  const ratio = value / budget;
  if (ratio > 1) over++;
  const fmt = (x) => (Number.isInteger(x) ? String(x) : x.toFixed(1));
  console.log(`ui ${name.padEnd(36)} ${fmt(value).padStart(9)} ${unit.padEnd(2)}  budget ${fmt(budget).padStart(9)} ${unit.padEnd(2)}  ratio ${ratio.toFixed(2)}${ratio > 1 ? '  OVER' : ''}  (${how})`);
  console.log(`goal conversation-bench ${name}/budget ${ratio.toFixed(4)} <= 1`);
}
// For information: the opening until the messages out of view are drawn as well (the frame after).
const whole = median(wholeTimes);
console.log(`ui open 200, every message drawn ${whole.toFixed(1).padStart(14)} ms  ratio to the same budget ${(whole / (2 * median(blockTimes))).toFixed(2)}  (information)`);
process.exit(over ? 1 : 0);
