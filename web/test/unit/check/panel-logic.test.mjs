import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkButtonState, thingsToFixText, stableRowOrder, splitVerdictRows } from '../../../src/check/index.js';

const palette = (hexes) => hexes.map((hex, k) => ({ id: `c${k}`, name: `N${k}`, hex, isLocked: false }));

test('button state and count texts', () => {
  const cases = [
    [palette(['#111111', '#FFFFFF']), 'clear', 'Check \u2014 everything reads well'],
    [palette([]), 'clear', 'Check \u2014 everything reads well'],
    [palette(['#660000', '#6666FF']), 'needs', 'Check \u2014 1 thing to fix'],
    [palette(['#660000', '#6666FF', '#FF0000', '#FE0000']), 'needs', 'Check \u2014 2 things to fix'],
  ];
  for (const [p, icon, label] of cases) assert.deepEqual(checkButtonState(p), { icon, label });
  assert.deepEqual([0, 1, 2, 12].map(thingsToFixText), ['Nothing to fix', '1 thing to fix', '2 things to fix', '12 things to fix']);
});

test('row order keeps places, appends new issues, then receipts in text order', () => {
  const cases = [
    [[], ['a', 'b'], [], ['a', 'b']],
    [['a', 'b', 'c'], ['c', 'a'], [], ['a', 'c']],
    [['a', 'b', 'c'], ['c', 'd'], ['a'], ['a', 'c', 'd']],
    [['x'], ['b'], ['r2', 'r1'], ['b', 'r1', 'r2']],
    [undefined, ['b', 'a'], [], ['b', 'a']],
  ];
  for (const [prev, current, receipts, want] of cases) {
    assert.deepEqual(stableRowOrder(prev, current, receipts), want, JSON.stringify([prev, current, receipts]));
  }
});

test('first level shows every receipt and the first three unfixed issues', () => {
  const cases = [
    [['a', 'b', 'c', 'd', 'e'], ['a', 'b', 'c', 'd', 'e'], [], ['a', 'b', 'c'], 2],
    [['a', 'b', 'c', 'd', 'e'], ['a', 'c', 'd', 'e'], ['b'], ['a', 'b', 'c', 'd'], 1],
    [['a', 'b'], [], ['a', 'b'], ['a', 'b'], 0],
    [['a', 'gone'], ['a'], [], ['a'], 0],
  ];
  for (const [order, issues, receipts, shown, more] of cases) {
    assert.deepEqual(splitVerdictRows(order, issues, receipts), { shown, more });
  }
});

test('the button counts a palette read afresh the same, and follows a colour changed in place', () => {
  const p = palette(['#660000', '#6666FF']);
  assert.equal(checkButtonState(p).label, 'Check \u2014 1 thing to fix');
  const copy = p.map((c) => ({ ...c, name: 'Renamed' }));
  assert.equal(checkButtonState(copy).label, 'Check \u2014 1 thing to fix');
  copy[1].hex = '#FFFFFF';
  assert.equal(checkButtonState(copy).icon, 'clear');
  copy.push({ id: 'c2', name: 'Red', hex: '#FF0000' }, { id: 'c3', name: 'Red 2', hex: '#FE0000' });
  assert.equal(checkButtonState(copy).label, 'Check \u2014 1 thing to fix');
});
