import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as engine from '../../../src/colour/index.js';

const { placeHoverLabel, isOutsideRect, labelNamesElement, toastKind, toastNoticePatterns, toastKindStyles, isAttached, queryOne, makeElement } = engine;

test('placeHoverLabel keeps the label inside the window', () => {
  const win = { width: 300, height: 400 };
  const cases = [
    // label centred under the anchor
    [{ left: 100, top: 10, width: 40, bottom: 30 }, { width: 60, height: 20 }, {}, { left: 90, top: 36 }],
    // too far left: the left margin wins
    [{ left: 10, top: 10, width: 20, bottom: 30 }, { width: 100, height: 20 }, {}, { left: 8, top: 36 }],
    // too far right
    [{ left: 280, top: 10, width: 20, bottom: 30 }, { width: 100, height: 20 }, {}, { left: 192, top: 36 }],
    // near the bottom: above the anchor
    [{ left: 100, top: 360, width: 40, bottom: 380 }, { width: 60, height: 20 }, {}, { left: 90, top: 334 }],
    // taller than the window
    [{ left: 100, top: 100, width: 40, bottom: 120 }, { width: 60, height: 500 }, {}, { left: 90, top: 8 }],
    // wider than the window: the left margin wins
    [{ left: 100, top: 10, width: 40, bottom: 30 }, { width: 400, height: 20 }, {}, { left: 8, top: 36 }],
    // own gap and margin; halves round up
    [{ left: 100, top: 10, width: 41, bottom: 30.5 }, { width: 60, height: 20 }, { gap: 2, margin: 0 }, { left: 91, top: 33 }],
  ];
  for (const [anchor, label, options, expected] of cases) assert.deepEqual(placeHoverLabel(anchor, label, win, options), expected);
  assert.deepEqual(placeHoverLabel({ left: 100, top: 10, width: 40, bottom: 30 }, { width: 60, height: 20 }, win), { left: 90, top: 36 });
});

test('isOutsideRect counts edges as inside and refuses odd input', () => {
  const rect = { left: 10, top: 20, right: 110, bottom: 70 };
  const cases = [
    [rect, 10, 20, false], [rect, 110, 70, false], [rect, 50, 50, false], [rect, 9.9, 50, true], [rect, 111, 50, true],
    [rect, 50, 19, true], [rect, 50, 71, true], [null, 0, 0, false], [rect, Number.NaN, 0, false], [rect, 500, '1', false],
  ];
  for (const [r, x, y, expected] of cases) assert.equal(isOutsideRect(r, x, y), expected, `${x},${y}`);
});

test('label texts', () => {
  const cases = [
    ['moreColorsLabel', [1], '1 more color'],
    ['moreColorsLabel', [2.7], '2 more colors'],
    ['moreColorsLabel', [-3], '0 more colors'],
    ['moreColorsLabel', ['4'], '0 more colors'],
    ['moreColorsLabel', [Number.NaN], '0 more colors'],
    ['paletteLockLabel', [true], 'Unlock palette'],
    ['paletteLockLabel', [false], 'Lock palette'],
    ['recentColorLabel', ['#FF5733'], '#FF5733 \u2014 click to use this color'],
    ['swatchHoverLabel', ['Coral', '#FF5733'], 'Coral \u00B7 #FF5733 \u2014 click to copy, right-click to edit'],
    ['colorNameHexLabel', ['Coral', '#FF5733'], 'Coral \u00B7 #FF5733'],
    ['addColorLabel', ['Unlock this palette to add colors'], 'Unlock this palette to add colors'],
    ['addColorLabel', [null], 'Add a color'],
    ['switcherHoverLabel', ['Ocean', true], 'Ocean. Switch palette'],
    ['switcherHoverLabel', ['Ocean', false], 'Switch palette'],
    ['switcherAriaLabel', ['Ocean'], 'Palette: Ocean. Switch or make a palette'],
  ];
  for (const [name, args, expected] of cases) assert.equal(engine[name](...args), expected, `${name}(${args})`);
});

test('labelNamesElement only when there is neither a label nor text', () => {
  const cases = [[null, '', true], ['', '  \n', true], [undefined, undefined, true], ['Close', '', false], [null, '+3', false]];
  for (const [aria, text, expected] of cases) assert.equal(labelNamesElement(aria, text), expected);
});

test('toastKind reads refusals as notices', () => {
  assert.equal(toastNoticePatterns.length, 17);
  const cases = [
    ['Copied #FF5733', undefined, 'done'],
    ['No colors found on this page', undefined, 'notice'],
    ['Image too large (max 10MB)', undefined, 'notice'],
    ['Unlock this palette to add colors', undefined, 'notice'],
    ['Copy failed', undefined, 'notice'],
    ['Note saved', undefined, 'done'],
    ['Couldn\u2019t save', undefined, 'done'],
    ["couldn't save", undefined, 'notice'],
    ['Copy failed', 'done', 'done'],
    ['Saved', 'notice', 'notice'],
    ['Saved', 'other', 'done'],
    ['One file at a time', undefined, 'notice'],
    ['One file at a time, please', undefined, 'done'],
    ['That link is broken', undefined, 'notice'],
    ['A palette needs a name', undefined, 'notice'],
    ['Drag and drop is not supported here', undefined, 'notice'],
    ['The palette is locked', undefined, 'notice'],
    ['Could not read the file', undefined, 'notice'],
    ['Nothing to undo', undefined, 'notice'],
    [undefined, undefined, 'done'],
    [null, undefined, 'done'],
  ];
  for (const [text, kind, expected] of cases) assert.equal(toastKind(text, kind), expected, String(text));
  assert.deepEqual(toastKindStyles, { done: { icon: 'check', color: '#5CAD6B' }, notice: { icon: 'alert', color: '#D4A24C' } });
});

test('element helpers stay total without a document', () => {
  assert.equal(makeElement('div', 'x'), null);
  assert.equal(queryOne('.x'), null);
  assert.equal(queryOne('.x', { querySelector: () => 'found' }), 'found');
  assert.equal(queryOne('[', { querySelector: () => { throw new SyntaxError('bad selector'); } }), null);
  assert.equal(isAttached({ isConnected: true }), true);
  assert.equal(isAttached({ isConnected: false }), false);
  assert.equal(isAttached(null), false);
});
