import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness, colour } from './harness.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.close(); });

const wineOnSky = { id: 'pal-a', name: 'A', colors: [colour('w', 'Wine', '#660000'), colour('s', 'Sky', '#6666FF')] };
const clean = { id: 'pal-clean', name: 'Clean', colors: [colour('i', 'Ink', '#111111'), colour('p', 'Paper', '#FFFFFF')] };
const fiveIssues = {
  id: 'pal-five',
  name: 'Five',
  colors: [
    colour('c0', 'Wine', '#660000'), colour('c1', 'Sky', '#6666FF'), colour('c2', 'Red', '#FF0000'),
    colour('c3', 'Red 2', '#FE0000'), colour('c4', 'Leaf', '#5CAD6B'), colour('c5', 'Clay', '#CF6B63'),
    colour('c6', 'Ink', '#0000AA'), colour('c7', 'Stone', '#808080'), colour('c8', 'Stone 2', '#818181'),
  ],
};

async function pageWith(palettes, activeId, options) {
  const page = await harness.newPage(options);
  await page.evaluate(([p, id]) => window.testApi.setPalettes(p, id), [palettes, activeId]);
  return page;
}

const openPanel = async (page) => {
  await page.click('.qv-check-btn');
  await page.waitForSelector('#qv-check-panel.show');
};
const panelOpen = (page) => page.evaluate(() => Boolean(document.getElementById('qv-check-panel')));
const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));

test('the button shows the verdict by glyph, class and label', async () => {
  const cases = [
    [clean, 'qv-check-clear', 'Check \u2014 everything reads well', 'polyline'],
    [wineOnSky, 'qv-check-needs', 'Check \u2014 1 thing to fix', 'line'],
    [fiveIssues, 'qv-check-needs', 'Check \u2014 5 things to fix', 'line'],
  ];
  const page = await harness.newPage();
  for (const [palette, className, label, markTag] of cases) {
    await page.evaluate((p) => window.testApi.setPalettes([p]), palette);
    const got = await page.evaluate(() => {
      const b = window.testApi.button;
      const svg = b.querySelector('svg');
      return {
        classes: [...b.classList].filter((c) => c.startsWith('qv-check-') && c !== 'qv-check-btn'),
        label: b.getAttribute('aria-label'),
        checkLabel: b._checkLabel,
        inlineColour: b.style.color,
        size: [svg.getAttribute('width'), svg.getAttribute('height')],
        circle: svg.querySelector('circle').getAttribute('fill'),
        marks: [...svg.children].slice(1).map((n) => n.tagName),
      };
    });
    assert.deepEqual(got.classes, [className]);
    assert.equal(got.label, label);
    assert.equal(got.checkLabel, label);
    assert.equal(got.inlineColour, '');
    assert.deepEqual(got.size, ['14', '14']);
    assert.equal(got.circle, 'currentColor');
    assert.ok(got.marks.every((t) => t === markTag), got.marks.join());
  }
  await page.evaluate(() => window.testApi.check.paintCheckButton(null, []));
  await page.context().close();
});

test('opening and closing: the button, a press outside, Escape, and a refresh without a palette', async () => {
  const page = await pageWith([wineOnSky]);
  await openPanel(page);
  assert.equal(await page.evaluate(() => window.testApi.calls.closePopovers), 1);
  assert.deepEqual(await texts(page, '.qv-check-title'), ['Check']);
  assert.deepEqual(await texts(page, '.qv-check-count'), ['1 thing to fix']);
  assert.equal(await page.getAttribute('#qv-check-panel', 'aria-label'), 'Check');

  await page.click('.qv-check-line');
  assert.ok(await panelOpen(page), 'a press inside keeps the panel');
  await page.click('.qv-check-btn');
  assert.ok(!(await panelOpen(page)), 'the button closes an open panel');

  await openPanel(page);
  await page.mouse.click(600, 700);
  assert.ok(!(await panelOpen(page)), 'a press outside closes it');

  await openPanel(page);
  await page.click('.qv-swatch');
  assert.ok(!(await panelOpen(page)), 'a press on a swatch closes it');

  await openPanel(page);
  await page.focus('.qv-check-link');
  await page.keyboard.press('Escape');
  assert.ok(!(await panelOpen(page)), 'Escape closes it through the host');

  await openPanel(page);
  await page.evaluate(() => window.testApi.setPalettes([]));
  assert.ok(!(await panelOpen(page)), 'a refresh that finds no palette closes it');
  await page.context().close();
});

test('a fix leaves a receipt in its row, saves, and Undo settles before it restores', async () => {
  const page = await pageWith([wineOnSky], undefined, { clock: true });
  await openPanel(page);
  assert.deepEqual(await texts(page, '.qv-check-line'), ['Wine only works for headings on Sky.']);
  assert.equal(await page.getAttribute('.qv-check-fix', 'aria-label'), 'Fix');
  const placeOf = (selector) => page.evaluate((sel) => {
    const box = document.querySelector(sel).getBoundingClientRect();
    const panel = document.getElementById('qv-check-panel').getBoundingClientRect();
    return [box.left - panel.left, box.top - panel.top, box.width, box.height].map((v) => Math.round(v * 10) / 10);
  }, selector);
  const fixPlace = await placeOf('.qv-check-fix');

  const early = await page.evaluate(() => {
    document.querySelector('.qv-check-fix').click();
    const undo = document.querySelector('.qv-check-undo');
    const disabledAtOnce = undo.disabled;
    window.testApi.check.undoFix('read-w');
    return { disabledAtOnce, stillReceipt: Boolean(document.querySelector('.qv-check-receipt-line')) };
  });
  assert.deepEqual(early, { disabledAtOnce: true, stillReceipt: true });
  await page.waitForFunction(() => window.testApi.calls.saves.length === 1);
  assert.equal(await page.evaluate(() => window.testApi.palette('pal-a').colors[0].hex), '#280000');
  assert.deepEqual(await texts(page, '.qv-check-receipt-line'), ['Wine reads on Sky now.']);
  assert.deepEqual(await texts(page, '.qv-check-hex'), ['#660000', '#280000']);
  assert.ok((await texts(page, '.qv-check-sub')).includes('3.1 \u2192 4.5:1 on Sky'));
  assert.deepEqual(await texts(page, '.qv-check-count'), ['Nothing to fix']);
  assert.deepEqual(await placeOf('.qv-check-undo'), fixPlace, 'Undo takes the place of Fix');

  await page.clock.runFor(600);
  assert.equal(await page.locator('.qv-check-undo').isDisabled(), false, 'Undo enables itself');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'qv-check-undo', 'and takes the focus of its Fix');
  await page.click('.qv-check-undo');
  await page.waitForFunction(() => window.testApi.calls.saves.length === 2);
  assert.equal(await page.evaluate(() => window.testApi.palette('pal-a').colors[0].hex), '#660000');
  assert.deepEqual(await texts(page, '.qv-check-line'), ['Wine only works for headings on Sky.']);
  assert.equal(await page.locator('.qv-check-receipt-line').count(), 0);
  await page.context().close();
});

test('five issues: three rows on the first level, and a fix keeps its place', async () => {
  const page = await pageWith([fiveIssues]);
  await openPanel(page);
  assert.deepEqual(await texts(page, '.qv-check-line'), [
    'Wine only works for headings on Sky.', 'Ink only works for headings on Sky.', 'Red and Red 2 are almost the same color.',
  ]);
  assert.deepEqual(await texts(page, '.qv-check-more'), ['and 2 more in Details']);
  await page.locator('.qv-check-row').nth(1).locator('.qv-check-fix').click();
  const rows = await page.$$eval('.qv-check-row', (nodes) => nodes.map((n) => [n.dataset.issueId, n.classList.contains('qv-check-receipt')]));
  assert.deepEqual(rows, [['read-c0', false], ['read-c6', true], ['dupe-c2-c3', false], ['dupe-c7-c8', false]]);
  assert.deepEqual(await texts(page, '.qv-check-more'), ['and 1 more in Details']);
  assert.deepEqual(await texts(page, '.qv-check-count'), ['4 things to fix']);
  await page.context().close();
});

test('a look-alike fix: simulated marks, the move, its receipt', async () => {
  const pair = { id: 'pal-look', name: 'Look', colors: [colour('a', 'A', '#5CAD6B'), colour('b', 'B', '#CF6B63')] };
  const page = await pageWith([pair]);
  await openPanel(page);
  assert.deepEqual(await texts(page, '.qv-check-sub'), ['Shown as they see them. Fix darkens B a little.']);
  assert.equal(await page.getAttribute('.qv-check-fix', 'aria-label'), 'Fix: darken B');
  assert.deepEqual(await page.$$eval('.qv-check-mark .qv-check-swatch', (n) => n.map((s) => s.dataset.hoverLabel)),
    ['A as they see it', 'B as they see it']);
  await page.click('.qv-check-fix');
  assert.deepEqual(await texts(page, '.qv-check-receipt-line'), ['A and B look different now.']);
  assert.ok((await texts(page, '.qv-check-sub')).includes('B is 9% darker, same hue.'));
  await page.waitForFunction(() => window.testApi.palette('pal-look').colors[1].hex === '#C44A40');
  await page.context().close();
});

test('no working Fix: a locked palette, and a text colour no lightness can save', async () => {
  const locked = { id: 'pal-l', name: 'L', isLocked: true, colors: [colour('a', 'A', '#5CAD6B'), colour('b', 'B', '#CF6B63')] };
  const page = await pageWith([locked]);
  await openPanel(page);
  assert.equal(await page.locator('.qv-check-fix').isDisabled(), true);
  assert.deepEqual(await texts(page, '.qv-check-sub'), ['Shown as they see them. Unlock the palette to fix.']);
  await page.evaluate(() => window.testApi.check.applyFix('look-a-b'));
  await page.click('.qv-check-link');
  assert.equal(await page.locator('.qv-check-wide-btn').count(), 0);
  assert.equal(await page.evaluate(() => window.testApi.calls.saves.length), 0);
  await page.click('.qv-check-btn');

  // Against #3333FF even black reads at only about 3.06:1, so no Fix is offered for Ink.
  const hopeless = { id: 'pal-h', name: 'H', colors: [colour('i', 'Ink', '#222222'), colour('b', 'Blue', '#3333FF')] };
  await page.evaluate((p) => window.testApi.setPalettes([p]), hopeless);
  await openPanel(page);
  assert.deepEqual(await texts(page, '.qv-check-line'), ['Ink is hard to read on Blue.']);
  assert.equal(await page.locator('.qv-check-fix').count(), 0);
  assert.equal(await page.locator('.qv-check-btn-gap').count(), 1);
  await page.context().close();
});

test('Details: every problem, advice, how others see it, every pair, and back', async () => {
  const page = await pageWith([fiveIssues]);
  await openPanel(page);
  await page.click('.qv-check-link');
  await page.waitForSelector('.qv-check-back');
  assert.deepEqual(await texts(page, '.qv-check-title'), ['Details']);
  assert.equal(await page.getAttribute('.qv-check-back', 'aria-label'), 'Back to Check');
  assert.deepEqual(await texts(page, '.qv-check-section-title'),
    ['Every problem', 'Worth knowing', 'How others see it', 'Every pair']);
  assert.equal(await page.locator('.qv-check-section').first().locator('.qv-check-row').count(), 5);
  const subs = await texts(page, '.qv-check-sub');
  assert.ok(subs.includes('3.1:1 OK for headings'), subs.join(' | '));
  assert.ok(subs.includes('#FF0000 \u00b7 #FE0000'));
  const maxHeight = await page.$eval('.qv-check-scroll', (n) => [n.style.maxHeight, Math.round(window.innerHeight * 0.62)]);
  assert.equal(maxHeight[0], `${maxHeight[1]}px`);

  assert.deepEqual(await texts(page, '.qv-check-vision-label'),
    ['Normal vision', 'Red-green, most common', 'Red-green, less common', 'Blue-yellow, rare']);
  assert.deepEqual(await page.$$eval('.qv-check-vision-label', (n) => n.map((l) => l.dataset.hoverLabel)), [
    'Normal vision',
    'Red-green color blindness (most common) \u2014 Deuteranopia',
    'Red-green color blindness (less common) \u2014 Protanopia',
    'Blue-yellow color blindness \u2014 Tritanopia',
  ]);
  const marked = await page.$$eval('.qv-check-strip', (strips) => strips.map((s) => [...s.children]
    .map((c, k) => (c.classList.contains('qv-check-marked') ? k : -1)).filter((k) => k >= 0)));
  assert.deepEqual(marked, [[], [4, 5], [4, 5], [4, 5]]);

  const pairs = await page.$eval('.qv-check-pairs', (n) => [n.textContent, n.querySelector('b').textContent]);
  // Wine and Ink read on neither Sky nor Clay (HSL lightness 0.6, so a light colour).
  assert.deepEqual(pairs, ['0 of 4 text-on-background pairs read well', '0 of 4']);
  const kept = await page.evaluate(() => {
    const scroll = document.querySelector('.qv-check-scroll');
    scroll.scrollTop = 120;
    const before = scroll.scrollTop;
    [...document.querySelectorAll('.qv-check-link')].find((b) => b.textContent === 'Show the grid').click();
    const after = document.querySelector('.qv-check-scroll');
    return [before, after.scrollTop, after !== scroll];
  });
  assert.deepEqual(kept, [120, 120, true], 'a redraw keeps the scroll position of Details');
  const grid = await page.$$eval('.qv-check-ratio', (cells) => cells.map((c) => [c.textContent, c.classList.contains('qv-check-pass'), c.dataset.hoverLabel]));
  assert.deepEqual(grid[0], ['3.1', false, 'Wine on Sky: 3.1:1 \u2014 text needs 4.5:1']);
  assert.equal(grid.length, 4);
  assert.ok(grid.every((c) => !c[1]));
  assert.deepEqual(await texts(page, '.qv-check-grid-corner'), ['Text on']);
  await page.click('text=Hide');
  assert.equal(await page.locator('.qv-check-ratio').count(), 0);

  await page.click('.qv-check-back');
  assert.deepEqual(await texts(page, '.qv-check-title'), ['Check']);
  await page.click('.qv-check-link');
  assert.equal(await page.locator('.qv-check-ratio').count(), 0, 'leaving Details closed the grid');
  await page.context().close();
});

test('Details texts for small and clean palettes, and renaming by role with its undo', async () => {
  const cases = [
    [{ id: 'one', name: 'One', colors: [colour('x', 'Only', '#FFFFFF')] }, 'Add a few colors first.',
      'Readability needs a dark color and a light one.'],
    [clean, 'Looks good. Everything reads, nothing looks alike.', null],
  ];
  const page = await harness.newPage();
  for (const [palette, good, pairBullet] of cases) {
    await page.evaluate((p) => window.testApi.setPalettes([p]), palette);
    await openPanel(page);
    assert.deepEqual(await texts(page, '.qv-check-good'), [good]);
    await page.click('.qv-check-link');
    const bullets = await texts(page, '.qv-check-bullet');
    if (pairBullet) assert.ok(bullets.includes(pairBullet), bullets.join(' | '));
    await page.click('.qv-check-btn');
  }

  await openPanel(page);
  await page.click('.qv-check-link');
  await page.click('.qv-check-wide-btn');
  assert.deepEqual(await texts(page, '.qv-check-receipt-line'), ['Renamed 2 colors: Ink \u2192 Text Dark, Paper \u2192 Background']);
  await page.waitForFunction(() => window.testApi.palette('pal-clean').colors[0].name === 'Text Dark');
  assert.equal(await page.evaluate(() => window.testApi.palette('pal-clean').colors[0].isAutoNamed), false);
  await page.click('.qv-check-undo');
  await page.waitForFunction(() => window.testApi.palette('pal-clean').colors[0].name === 'Ink');
  assert.equal(await page.locator('.qv-check-wide-btn').getAttribute('data-hover-label'),
    'Renames each color for the job it does, like Primary, Background or Accent');
  await page.context().close();
});

test('a fix saves into the palette the panel shows, never into another one', async () => {
  const other = { id: 'pal-b', name: 'B', colors: [colour('q', 'Quartz', '#EEEEEE'), colour('r', 'Rust', '#8B3A1A')] };
  const cases = [
    { name: 'the active palette changed meanwhile', change: () => window.testApi.setPalettes(
      [window.testApi.palette('pal-a'), window.testApi.palette('pal-b')], 'pal-b', { quiet: true }),
      wantA: '#280000' },
    { name: 'the palette is gone', change: () => window.testApi.setPalettes(
      [window.testApi.palette('pal-b')], 'pal-b', { quiet: true }), wantA: undefined },
  ];
  for (const { name, change, wantA } of cases) {
    const page = await pageWith([wineOnSky, other], 'pal-a');
    await openPanel(page);
    await page.evaluate(change);
    await page.click('.qv-check-fix');
    await page.waitForFunction(() => window.testApi.calls.saves.length === 1);
    assert.equal(await page.evaluate(() => window.testApi.calls.saves[0].paletteId), 'pal-a', name);
    assert.deepEqual(await page.evaluate(() => window.testApi.palette('pal-b')), other, name);
    assert.equal(await page.evaluate(() => window.testApi.palette('pal-a')?.colors[0].hex), wantA, name);
    // The next redraw of the bar shows the palette now on it, without the other palette's receipts.
    await page.evaluate(() => window.testApi.redraw());
    assert.equal(await page.locator('.qv-check-receipt-line').count(), 0, name);
    assert.deepEqual(await texts(page, '.qv-check-good'), ['Looks good. Everything reads, nothing looks alike.'], name);
    await page.context().close();
  }
});

test('screenshots of the open panel in both themes', { skip: !process.env.CHECK_SCREENSHOTS }, async () => {
  const dir = process.env.CHECK_SCREENSHOTS;
  mkdirSync(dir, { recursive: true });
  for (const theme of ['qv-theme-light', 'qv-theme-dark']) {
    const page = await harness.newPage();
    await page.evaluate((t) => window.testApi.setTheme(t), theme);
    await page.evaluate((p) => window.testApi.setPalettes([p]), fiveIssues);
    await openPanel(page);
    await page.locator('.qv-check-row').nth(1).locator('.qv-check-fix').click();
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(dir, `${theme}-first.png`) });
    await page.click('.qv-check-link');
    await page.click('text=Show the grid');
    await page.$eval('.qv-check-scroll', (n) => { n.scrollTop = n.scrollHeight; });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(dir, `${theme}-details.png`), fullPage: true });
    await page.context().close();
  }
});
