// Pure parts of the palette bar: colour groups as runs, the drag threshold and swap by id,
// blank palettes and the switcher's search, drops, the minimise texts and the text preview rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  applyGroups, barLayout, cutGroupName, firstDividerIndex, groupOfColor, moveIntoGroup, overflowSections, removeGroup,
  splitIntoGroups,
} from '../../../src/bar/groups.js';
import { pastDragThreshold, swapColorsById, validSwapIndexes } from '../../../src/bar/drag.js';
import { blankPaletteColors, matchesPaletteSearch } from '../../../src/bar/switcher.js';
import { rowsInView, WINDOWED_ABOVE } from '../../../src/bar/palette-rows.js';
import { dropRefusal, droppedFileKind, isNearRect, pickDroppedFile } from '../../../src/bar/drops.js';
import {
  eyedropperMissingText, livesInText, minimizeHoverLabel, minimizedToastText, shortcutText, showOnlyHint,
} from '../../../src/bar/bar-texts.js';
import {
  isTextPreviewOpen, selectionTickColor, showsMakeReadable, withTextPreviewOpen,
} from '../../../src/bar/text-preview.js';
import { contrastRatio } from '../../../src/colour/index.js';

const c = (id, extra = {}) => ({ id, name: id, hex: '#112233', isAutoNamed: false, isLocked: false, dividerBefore: false, dividerLabel: '', ...extra });
const flags = (colors) => colors.map((x) => `${x.id}${x.dividerBefore ? `|${x.dividerLabel}` : ''}`);

test('runs: colours → runs → colours keeps every group mark', () => {
  const table = [
    [[c('A'), c('B', { dividerBefore: true, dividerLabel: 'Warm' }), c('C')], [['', ['A']], ['Warm', ['B', 'C']]]],
    [[c('A', { dividerBefore: true, dividerLabel: 'First' }), c('B')], [['', []], ['First', ['A', 'B']]]],
    [[c('A'), c('B', { dividerBefore: true }), c('C', { dividerBefore: true, dividerLabel: 'X' })], [['', ['A']], ['', ['B']], ['X', ['C']]]],
    [[], [['', []]]],
  ];
  for (const [colors, runs] of table) {
    const split = splitIntoGroups(colors);
    assert.deepEqual(split.map((r) => [r.name, r.ids]), runs);
    assert.deepEqual(flags(applyGroups(split, colors)), flags(colors));
  }
});

test('runs: moves, removals and emptied groups', () => {
  const colors = [c('A'), c('B', { dividerBefore: true, dividerLabel: 'Warm' }), c('C')];
  const runs = splitIntoGroups(colors);
  // A to the end of Warm: the first run is empty, B starts the palette and carries the group.
  const moved = moveIntoGroup('A', 1, null, runs);
  assert.deepEqual(moved.map((r) => r.ids), [[], ['B', 'C', 'A']]);
  assert.deepEqual(flags(applyGroups(moved, colors)), ['B|Warm', 'C', 'A']);
  assert.deepEqual(runs.map((r) => r.ids), [['A'], ['B', 'C']], 'inputs are left alone');
  // Before a colour; before itself keeps its place; a run that does not exist drops it to the first run.
  assert.deepEqual(moveIntoGroup('A', 1, 'C', runs)[1].ids, ['B', 'A', 'C']);
  assert.deepEqual(moveIntoGroup('C', 1, 'C', runs)[1].ids, ['B', 'C']);
  const lost = moveIntoGroup('B', 7, null, runs);
  assert.deepEqual(lost.map((r) => r.ids), [['A'], ['C']]);
  assert.deepEqual(flags(applyGroups(lost, colors)), ['A', 'B', 'C|Warm']);
  // Removing the only group ungroups everything; index 0 and unknown indexes change nothing.
  assert.deepEqual(flags(applyGroups(removeGroup(1, runs), colors)), ['A', 'B', 'C']);
  assert.equal(removeGroup(0, runs), runs);
  assert.equal(removeGroup(5, runs), runs);
  // A later group emptied by a move disappears on saving.
  const emptied = moveIntoGroup('B', 0, null, moveIntoGroup('C', 0, null, runs));
  assert.deepEqual(flags(applyGroups(emptied, colors)), ['A', 'C', 'B']);
  assert.deepEqual(groupOfColor('C', colors), { name: 'Warm', ids: ['B', 'C'] });
  assert.equal(groupOfColor('Z', colors), null);
  assert.equal(firstDividerIndex(colors), 1);
  assert.equal(firstDividerIndex([c('A')]), 1);
});

test('overflow sections: the two nine-colour "Cool" cases and the titles', () => {
  const nine = (grouped) => Array.from({ length: 9 }, (_, i) => c(`c${i + 1}`, grouped && i === 5 ? { dividerBefore: true, dividerLabel: 'Cool' } : {}));
  assert.deepEqual(overflowSections(nine(true)), [{ title: 'Cool \u2014 continued', ids: ['c7', 'c8', 'c9'], allIDs: ['c6', 'c7', 'c8', 'c9'] }]);
  assert.deepEqual(overflowSections(nine(false)), [{ title: '', ids: ['c7', 'c8', 'c9'], allIDs: nine(false).map((x) => x.id) }]);
  // Ungrouped colours beyond the sixth in a grouped palette, an unnamed group, a group wholly hidden.
  const mixed = [...Array.from({ length: 7 }, (_, i) => c(`a${i}`)), c('g', { dividerBefore: true }), c('h', { dividerBefore: true, dividerLabel: 'Late' })];
  assert.deepEqual(overflowSections(mixed).map((s) => s.title), ['Not in a group', 'Unnamed group', 'Late']);
  assert.deepEqual(overflowSections(nine(true).slice(0, 6)), []);
  assert.deepEqual([1, 2, 3, 6, 14].map(barLayout.overflowColumns), [2, 2, 3, 6, 6]);
  assert.deepEqual([5, 6].map(barLayout.landsInOverflow), [false, true]);
});

test('group names are cut to 40 UTF-16 units, never in the middle of a pair', () => {
  assert.equal(cutGroupName('x'.repeat(45)), 'x'.repeat(40));
  const emoji = `${'y'.repeat(39)}\u{1F3A8}tail`; // the emoji's high half is unit 40
  const cut = cutGroupName(emoji);
  assert.equal(cut, 'y'.repeat(39));
  assert.doesNotThrow(() => JSON.parse(JSON.stringify(cut)));
  assert.equal(cutGroupName(`${'z'.repeat(38)}\u{1F3A8}`), `${'z'.repeat(38)}\u{1F3A8}`);
});

test('drag: the 5 px threshold, valid indexes and the swap by id', () => {
  const start = { x: 100, y: 100 };
  const table = [[{ x: 105, y: 100 }, false], [{ x: 100, y: 95 }, false], [{ x: 106, y: 100 }, true], [{ x: 100, y: 94 }, true], [null, false]];
  for (const [point, past] of table) assert.equal(pastDragThreshold(start, point), past, JSON.stringify(point));
  assert.equal(validSwapIndexes(1, 4, 5), true);
  for (const [a, b] of [[-1, 2], [0, 5], [1.5, 2], ['1', 2]]) assert.equal(validSwapIndexes(a, b, 5), false);
  const colors = [c('A', { dividerBefore: true, dividerLabel: 'G' }), c('B'), c('C'), c('D', { isLocked: true })];
  assert.deepEqual(flags(swapColorsById(colors, 'A', 'D')), ['D', 'B', 'C', 'A|G']);
  assert.equal(swapColorsById(colors, 'A', 'gone'), null);
  assert.equal(swapColorsById(colors, 'B', 'B'), null);
});

test('blank palettes and the switcher search', () => {
  let n = 0;
  const made = blankPaletteColors(() => `id${++n}`);
  assert.deepEqual(made.map((x) => [x.id, x.hex, x.name, x.isAutoNamed, x.isLocked]), [
    ['id1', '#F5F5F5', 'Off White', true, false], ['id2', '#E5E5E5', 'Off White 2', true, false], ['id3', '#D4D4D4', 'Light Gray', true, false],
  ]);
  const table = [['ocean blues', 'OCEAN', true], ['ocean blues', '  blue ', true], ['ocean blues', '', true], ['ocean blues', 'sand', false]];
  for (const [row, query, shows] of table) assert.equal(matchesPaletteSearch(row, query), shows, `${row} / ${query}`);
});

test('drops: 12 px margin, file kinds and refusals', () => {
  const rect = { left: 100, top: 100, right: 300, bottom: 150 };
  for (const [x, y, near] of [[90, 120, true], [88, 120, true], [87, 120, false], [310, 162, true], [313, 120, false], [200, 87, false]]) {
    assert.equal(isNearRect({ x, y }, rect), near, `${x},${y}`);
  }
  assert.equal(isNearRect(null, rect), false);
  const table = [
    [{ name: 'Brand.JSON', type: '' }, 'palette', null],
    [{ name: 'ocean.corvella', type: '' }, 'palette', null],
    [{ name: 'photo.json', type: 'image/png' }, 'image', 'One file at a time'],
    [{ name: 'x', type: 'application/json' }, 'palette', null],
    [{ name: 'notes.txt', type: 'text/plain' }, 'other', 'Please drop an image or .corvella file'],
    [null, 'other', 'Please drop an image or .corvella file'],
  ];
  for (const [file, kind, refusal] of table) {
    assert.equal(droppedFileKind(file), kind, file?.name);
    assert.equal(dropRefusal(kind), refusal);
  }
  assert.deepEqual(pickDroppedFile(['a', 'b']), { file: 'a', several: true });
  assert.deepEqual(pickDroppedFile([]), { file: null, several: false });
});

test('minimise, show-only and eyedropper texts follow the registered shortcut', () => {
  const shortcut = shortcutText({ shortcutHint: () => 'Ctrl+Shift+Alt+B' });
  assert.equal(minimizeHoverLabel(shortcut), 'Minimize to the tray (Ctrl+Shift+Alt+B)');
  assert.equal(minimizedToastText(shortcut), 'Corvella minimized \u2014 press Ctrl+Shift+Alt+B to bring it back');
  assert.equal(livesInText(shortcut), 'Corvella lives in your system tray. The Ctrl+Shift+Alt+B shortcut shows and hides it from anywhere.');
  assert.equal(showOnlyHint(shortcut, 'tray icon', 'your system tray'), 'Corvella starts hidden in your system tray. Bring it up with the tray icon or Ctrl+Shift+Alt+B.');
  // No shortcut registered (or the platform cannot say): the tray is the only way back.
  for (const platform of [{ shortcutHint: () => null }, {}, { shortcutHint: () => { throw new Error('x'); } }]) {
    assert.equal(shortcutText(platform), null);
  }
  assert.equal(minimizedToastText(null), 'Corvella minimized \u2014 open it again from the tray icon');
  assert.equal(minimizeHoverLabel(null), 'Minimize to the tray');
  assert.equal(eyedropperMissingText('screen'), "The eyedropper isn't available on this computer");
});

test('text preview: Make readable, the tick colour, the open state and the dark verdict colours', () => {
  assert.equal(showsMakeReadable(4.5, true), false);
  assert.equal(showsMakeReadable(4.49, true), true);
  assert.equal(showsMakeReadable('3.45', () => true), true);
  assert.equal(showsMakeReadable(2, () => false), false);
  assert.equal(selectionTickColor('#FFFFFF'), 'rgba(0,0,0,0.7)');
  assert.equal(selectionTickColor('#000000'), 'white');
  assert.equal(selectionTickColor('not a colour'), 'rgba(0,0,0,0.7)');
  assert.equal(isTextPreviewOpen({ expandPreview: true }), true);
  assert.equal(isTextPreviewOpen({ expandPreview: true, textPreviewOpen: false }), false);
  assert.deepEqual(withTextPreviewOpen({ theme: 'dark', expandPreview: true }, false), { theme: 'dark', textPreviewOpen: false });
  // The stylesheet's dark verdict colours read at 4.5:1 or better on the dark editor.
  const css = readFileSync(new URL('../../../src/content/content.css', import.meta.url), 'utf8');
  for (const state of ['pass', 'warn', 'fail']) {
    const match = css.match(new RegExp(`\\.qv-theme-dark \\.qv-contrast-status\\.qv-contrast-${state} \\{ color: (#[0-9A-Fa-f]{6}); \\}`));
    assert.ok(match, state);
    assert.ok(contrastRatio(match[1], '#374151') >= 4.5, `${state} ${match[1]}`);
  }
});

test('the palette menu draws every row up to its limit, above it the rows in view and a few either side', () => {
  const at = (count, scrollTop, viewHeight = 220, rowHeight = 34) => rowsInView({ count, rowHeight, scrollTop, viewHeight });
  assert.deepEqual(at(0, 0), { first: 0, end: 0 });
  assert.deepEqual(at(WINDOWED_ABOVE, 500), { first: 0, end: WINDOWED_ABOVE });
  // 220 px show about 7 rows of 34: those and 8 either side, clamped to the list.
  assert.deepEqual(at(1000, 0), { first: 0, end: 15 });
  assert.deepEqual(at(1000, 34 * 500), { first: 492, end: 515 });
  assert.deepEqual(at(1000, 34 * 1000 - 220), { first: 985, end: 1000 });
  // Before a row was measured, or in a view not laid out yet, a guess stands in; never nothing.
  const unmeasured = rowsInView({ count: 10000, rowHeight: 0, scrollTop: 0, viewHeight: 0 });
  assert.ok(unmeasured.end > unmeasured.first && unmeasured.end - unmeasured.first < 40);
});
