import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  contrastRatio,
  contrastLevel,
  relativeLuminance,
  fixContrastByAdjustingLightness,
  generateTonalScale,
  hexToHSL,
  COLOR_PASS,
  COLOR_WARN,
  COLOR_FAIL,
} from '../../../src/colour/index.js';

const near = (actual, expected, tolerance, label) =>
  assert.ok(Math.abs(actual - expected) < tolerance, `${label}: ${actual} vs ${expected}`);

test('contrastRatio: worked examples, symmetry and unreadable colours', () => {
  const cases = [
    ['#FFFFFF', '#000000', 21],
    ['#777777', '#FFFFFF', 4.478],
    ['#767676', '#FFFFFF', 4.542],
    ['#FFF', 'fff', 1],
    ['zz', '#FFFFFF', 1],
    [undefined, '#000000', 1],
    [' #000000', '#FFFFFF', 1],
  ];
  for (const [a, b, expected] of cases) {
    near(contrastRatio(a, b), expected, 1e-3, `${a} on ${b}`);
    assert.equal(contrastRatio(a, b), contrastRatio(b, a));
  }
  assert.equal(relativeLuminance('zz'), null);
  assert.equal(relativeLuminance('#FFFFFF'), 1);
});

test('contrastLevel grades 4.5 and 3 as the lower bounds', () => {
  const cases = [
    ['#767676', '#FFFFFF', { label: 'Readable', icon: 'check', color: COLOR_PASS, state: 'pass' }],
    ['#777777', '#FFFFFF', { label: 'OK for headings', icon: 'warning', color: COLOR_WARN, state: 'warn' }],
    ['#949494', '#FFFFFF', { label: 'OK for headings', icon: 'warning', color: '#D4A24C', state: 'warn' }],
    ['#959595', '#FFFFFF', { label: 'Hard to read', icon: 'x', color: COLOR_FAIL, state: 'fail' }],
    ['nope', '#FFFFFF', { label: 'Hard to read', icon: 'x', color: '#CF6B63', state: 'fail' }],
  ];
  for (const [text, background, expected] of cases) assert.deepEqual(contrastLevel(text, background), expected, text);
});

test('fixContrastByAdjustingLightness finds the nearest readable lightness', () => {
  const cases = [
    ['#777777', '#FFFFFF', undefined, '#767676'],
    ['#777777', '#000000', undefined, '#777777'],
    ['#FF5733', '#FFFFFF', undefined, '#E52800'],
    ['#3B82F6', '#3333FF', undefined, null],
    ['#777777', '#FFFFFF', 3, '#777777'],
    ['zz', '#FFFFFF', undefined, null],
    ['#777777', 'zz', undefined, null],
  ];
  for (const [colour, background, target, expected] of cases) {
    assert.equal(fixContrastByAdjustingLightness(colour, background, target), expected, `${colour} on ${background}`);
  }
  near(contrastRatio('#E52800', '#FFFFFF'), 4.53, 0.01, 'repaired coral');
  near(contrastRatio('#000000', '#3333FF'), 3.06, 0.01, 'black on #3333FF');
});

test('fixContrastByAdjustingLightness keeps hue and saturation and reaches the target', () => {
  for (const [colour, background] of [['#3B82F6', '#FFFFFF'], ['#1E3A8A', '#111827'], ['#81B29A', '#F4E8C1'], ['#CF6B63', '#222222']]) {
    const fixed = fixContrastByAdjustingLightness(colour, background);
    assert.ok(contrastRatio(fixed, background) >= 4.5, `${colour} -> ${fixed}`);
    const before = hexToHSL(colour);
    const after = hexToHSL(fixed);
    near(after.h, before.h, 2, `${colour} hue`);
    near(after.s, before.s, 0.05, `${colour} saturation`);
  }
});

test('generateTonalScale builds ten shades around the source stop', () => {
  assert.deepEqual(generateTonalScale('#FF5733').map((e) => e.hex), [
    '#FFEAE5', '#FFD5CC', '#FFB3A3', '#FF8970', '#FF5733', '#F52B00', '#C22200', '#8F1900', '#5C1000', '#330900',
  ]);
  assert.deepEqual(generateTonalScale('#FF5733').map((e) => e.isSource), [false, false, false, false, true, false, false, false, false, false]);
  const grey = generateTonalScale('#808080');
  assert.equal(grey.findIndex((e) => e.isSource), 5);
  assert.equal(grey[5].hex, '#808080');
  assert.deepEqual(generateTonalScale('#abc').find((e) => e.isSource), { hex: '#AABBCC', isSource: true });
  assert.deepEqual(generateTonalScale('12#3456').find((e) => e.isSource).hex, '#123456');
  for (const bad of ['', 'zz', ' #abc', null]) assert.deepEqual(generateTonalScale(bad), []);
});
