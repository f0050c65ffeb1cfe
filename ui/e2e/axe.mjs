// Runs axe-core inside a page of the browser suite; letter frames are left out, their content is the sender's.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Findings kept on purpose, each a rule and the nodes it may name:
// - the column resizers are mouse-only splitters between the landmarks, not content;
// - an account tile is named by its account; the unread count drawn on it is not part of its name.
const KEPT = [
  { rule: 'region', selector: '.resizer' },
  { rule: 'label-content-name-mismatch', selector: '.rail .rail-item' },
];

async function run(page, options, kept = []) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async ([opts, keep]) => {
    const result = await window.axe.run({ exclude: [['.email-frame']] }, { iframes: false, resultTypes: ['violations'], ...opts });
    const isKept = (id, node) => keep.some((k) => k.rule === id && document.querySelector(node.target[0])?.matches(k.selector));
    return result.violations
      .map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.filter((n) => !isKept(v.id, n)).map((n) => n.target.join(' ')) }))
      .filter((v) => v.nodes.length > 0);
  }, [options, kept]);
}

// The page's violations other than colour contrast, as lines "rule (impact): nodes"; kept findings are left out.
export async function axeViolations(page) {
  const found = await run(page, { rules: { 'color-contrast': { enabled: false } } }, KEPT);
  return found.map((v) => `${v.id} (${v.impact}): ${v.nodes.join(', ')}`);
}

// The nodes whose text falls short of the contrast the rule asks; the palette is the styles' tokens.
export async function contrastShortfalls(page) {
  const found = await run(page, { runOnly: ['color-contrast'] });
  return found.flatMap((v) => v.nodes);
}
