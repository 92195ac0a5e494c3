// Pure rules of the bar and its window: locks, visibility, toast kinds, placement, sizes, cut texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  lockRefusal, deletePaletteRefusal, deleteColorRefusal, validateColorEdit, editorButtonStates,
} from '../../../src/bar/locks.js';
import { startsHidden, remembersVisibility } from '../../../src/bar/state.js';
import { toastKind } from '../../../src/colour/index.js';
import { panelPlacement, besideBar, nextFocusIndex, withinEdgeMargin } from '../../../src/bar/panel-placement.js';
import { fitWindowSize, placeOnMonitor, toPhysical, sizeChanged, pastDragThreshold } from '../../../src/windowing/sizes.js';
import { cutText } from '../../../src/bar/cut-text.js';

test('lock refusals: the palette lock speaks first, the colour lock only for moves and deletes', () => {
  const cases = [
    ['renamePalette', false, true, null],
    ['renamePalette', true, false, 'Unlock this palette to rename it'],
    ['moveColor', true, true, 'Unlock this palette to move colors'],
    ['moveColor', false, true, 'Unlock this color to move it'],
    ['editColor', false, true, null],
    ['deleteColor', false, true, 'Unlock this color to delete it'],
    ['deleteColor', true, false, 'Unlock this palette to edit colors'],
    ['addColor', true, false, 'Unlock this palette to add colors'],
    ['changeGroups', true, false, 'Unlock this palette to change groups'],
    ['addColor', false, false, null],
    ['unknownAction', true, true, null],
    ['toString', true, false, null],
  ];
  for (const [action, paletteLocked, colorLocked, expected] of cases) {
    assert.equal(lockRefusal(action, paletteLocked, colorLocked), expected, `${action} ${paletteLocked} ${colorLocked}`);
  }
});

test('delete refusals and the colour editor checks', () => {
  assert.equal(deletePaletteRefusal(false, 0), "There's only one palette left");
  assert.equal(deletePaletteRefusal(false, 1), "There's only one palette left");
  assert.equal(deletePaletteRefusal(false, 2), null);
  assert.equal(deletePaletteRefusal(true, 5), 'Unlock this palette to delete it');
  assert.equal(deleteColorRefusal(true, false, 1), 'Unlock this palette to edit colors');
  assert.equal(deleteColorRefusal(false, false, 1), 'A palette needs at least one color');
  assert.equal(deleteColorRefusal(false, true, 4), 'Unlock this color to delete it');
  assert.equal(deleteColorRefusal(false, false, 2), null);
  assert.equal(validateColorEdit('  ', 'nonsense'), 'A color needs a name');
  assert.equal(validateColorEdit('Sky', '  f53 '), null);
  assert.equal(validateColorEdit('Sky', '#12345'), "That isn't a hex color. Use the form #RRGGBB, like #FFAA33.");
  assert.deepEqual(editorButtonStates(false, true), { deleteDisabled: false, saveDisabled: true, cancelDisabled: false });
  assert.deepEqual(editorButtonStates(true, false), { deleteDisabled: true, saveDisabled: true, cancelDisabled: false });
});

test('startsHidden and remembersVisibility', () => {
  const cases = [
    [{}, false],
    [{ storedVisible: false }, true],
    [{ storedVisible: 'false' }, false],
    [{ manualShowOnly: true, storedVisible: true }, true],
    [{ desktopConnected: true }, true],
  ];
  for (const [flags, expected] of cases) assert.equal(startsHidden(flags), expected, JSON.stringify(flags));
  assert.equal(remembersVisibility({ manualShowOnly: true }), false);
  assert.equal(remembersVisibility({}), true);
});

test('toast kinds follow the wording', () => {
  const cases = [
    ['Copied #FFA69E', undefined, 'done'],
    ['Copy failed', undefined, 'notice'],
    ['Copy failed', 'done', 'done'],
    ['Unlock this palette to add colors', undefined, 'notice'],
    ['No colors found on this page', undefined, 'notice'],
    ['Palette deleted', undefined, 'done'],
    ['Please unlock it', undefined, 'notice'],
    ['Colors unlock later', undefined, 'done'],
    ['One file at a time', undefined, 'notice'],
    ['One file at a time.', undefined, 'done'],
    ["Couldn't save your settings", undefined, 'notice'],
  ];
  for (const [text, kind, expected] of cases) assert.equal(toastKind(text, kind), expected, text);
});

test('panel placement beside the bar', () => {
  const cases = [
    [[{ top: 24, bottom: 72 }, 720, 900], { side: 'below', top: 80, maxHeight: 628 }],
    [[{ top: 600, bottom: 648 }, 720, 300], { side: 'above', top: 292, maxHeight: 300 }],
    [[{ top: 60, bottom: 110 }, 240, 400], { side: 'below', top: 118, maxHeight: 120 }],
    [[{ top: 60, bottom: 110 }, 230, 400], { side: 'below', top: 118, maxHeight: 112 }],
  ];
  for (const [args, expected] of cases) assert.deepEqual(panelPlacement(...args), expected, JSON.stringify(args));
  assert.deepEqual(besideBar({ top: 24, bottom: 72 }, 200, 720, { gap: 4 }), { side: 'below', top: 76 });
  assert.deepEqual(besideBar({ top: 600, bottom: 648 }, 200, 720, { gap: 4 }), { side: 'above', top: 396 });
  assert.equal(withinEdgeMargin(5), true);
  assert.equal(withinEdgeMargin(8), false);
  assert.equal(withinEdgeMargin(NaN), false);
});

test('Tab and Shift+Tab cycle inside a dialog', () => {
  const cases = [
    [[3, 2, false], 0], [[3, 0, true], 2], [[3, 1, false], 2], [[3, -1, true], 2], [[3, -1, false], 0],
    [[3, 7, false], 0], [[0, 0, false], -1], [[NaN, 0, false], -1],
  ];
  for (const [args, expected] of cases) assert.equal(nextFocusIndex(...args), expected, JSON.stringify(args));
});

test('window size: floor, working size when armed, ceiling over floor', () => {
  assert.deepEqual(fitWindowSize({ rects: [] }), { width: 400, height: 80, empty: true });
  assert.deepEqual(fitWindowSize({ rects: [], extraHeight: 50 }), { width: 400, height: 80, empty: true });
  const bar = { left: 24, top: 24, right: 780, bottom: 72 };
  assert.deepEqual(fitWindowSize({ rects: [bar] }), { width: 804, height: 96, empty: false });
  assert.deepEqual(fitWindowSize({ rects: [bar], armed: true, working: { width: 1004, height: 720 } }), { width: 1004, height: 720, empty: false });
  assert.deepEqual(fitWindowSize({ rects: [bar], ceiling: { width: 300, height: 60 } }), { width: 300, height: 60, empty: false });
  assert.deepEqual(fitWindowSize({ rects: [{ left: 0, top: 0, width: 0, height: 50 }, { left: 0, top: 0, right: 900, bottom: 900, elastic: true }] }),
    { width: 400, height: 80, empty: true });
  assert.deepEqual(toPhysical({ width: 804, height: 96 }, 1.25), { width: 1005, height: 120 });
  assert.deepEqual(toPhysical({ width: 10, height: 10 }, -2), { width: 10, height: 10 });
  assert.equal(sizeChanged({ width: 400, height: 80 }, { width: 402, height: 78 }), false);
  assert.equal(sizeChanged({ width: 400, height: 80 }, { width: 403, height: 80 }), true);
  assert.equal(sizeChanged(null, { width: 1, height: 1 }), true);
  assert.equal(pastDragThreshold({ x: 0, y: 0 }, { x: 5, y: -5 }), false);
  assert.equal(pastDragThreshold({ x: 0, y: 0 }, { x: 0, y: 6 }), true);
});

test('a remembered window position is kept on screen', () => {
  const one = [{ position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } }];
  const two = [
    { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } },
    { position: { x: 1920, y: 0 }, size: { width: 1920, height: 1080 } },
  ];
  const size = { width: 760, height: 96 };
  const cases = [
    [{ x: 100, y: 100 }, size, one, { x: 100, y: 100 }],
    [{ x: 1900, y: 100 }, size, one, { x: 580, y: 48 }],
    [{ x: 5000, y: 300 }, size, two, { x: 2500, y: 48 }],
    [{ x: 1860, y: 100 }, { width: 60, height: 40 }, one, { x: 1860, y: 100 }],
    [{ x: 1870, y: 100 }, { width: 60, height: 40 }, one, { x: 930, y: 48 }],
    [{ x: 10, y: 10 }, size, [], { x: 10, y: 10 }],
  ];
  for (const [position, s, monitors, expected] of cases) {
    assert.deepEqual(placeOnMonitor(position, s, monitors), expected, JSON.stringify(position));
  }
});

test('names are cut between characters, never inside a surrogate pair', () => {
  const cases = [
    ['Ocean', 40, 'Ocean'],
    ['abc', 2, 'ab'],
    ['ab\u{1F3A8}cd', 3, 'ab'],
    ['ab\u{1F3A8}cd', 4, 'ab\u{1F3A8}'],
    ['\u{1F3A8}', 1, ''],
    [null, 5, ''],
  ];
  for (const [text, limit, expected] of cases) assert.equal(cutText(text, limit), expected, String(text));
});
