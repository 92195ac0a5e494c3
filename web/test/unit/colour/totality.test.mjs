// Every function of the engine is total: odd input never throws or rejects.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as engine from '../../../src/colour/index.js';

const odd = [undefined, null, 0, -1, Number.NaN, Infinity, true, '', '   ', 'zz', '#GGG', '#FF5733AA', {}, [], [null], [{}], [{ hex: null }], [[null]], { hex: 5 }];

const functions = [
  ...Object.entries(engine).filter(([, value]) => typeof value === 'function'),
  ...Object.entries(engine.colorUtils).map(([name, fn]) => [`colorUtils.${name}`, fn]),
];

test('every exported function survives odd arguments', async () => {
  assert.ok(functions.length > 60);
  for (const [name, fn] of functions) {
    for (const a of odd) {
      for (const b of [undefined, a, 'deuteranopia', '#FFFFFF']) {
        let result;
        try {
          result = fn(a, b, a);
          if (result && typeof result.then === 'function') result = await result;
        } catch (error) {
          assert.fail(`${name}(${String(a)}, ${String(b)}) threw ${error}`);
        }
      }
    }
  }
});

test('colours the engine builds are always "#" and six upper-case digits', () => {
  const built = [
    engine.hslToHex(Number.NaN, 2, -1),
    engine.hslToHex(10, 1.5, 0.5),
    engine.normalizeHex('abc'),
    engine.parseColorText('rgb(1 2 3)'),
    engine.fixContrastByAdjustingLightness('abc', '#000'),
    ...engine.generateTonalScale('abc').map((e) => e.hex),
    ...engine.generateColorScheme('abc').colors.map((c) => c.hex),
    ...engine.makeDarkVersion([{ hex: 'abc' }]).map((c) => c.hex),
    engine.simulateVision('abc', 'tritanopia'),
    engine.linearRgbToHex(-1, 2, Number.NaN),
  ];
  for (const hex of built) assert.match(hex, /^#[0-9A-F]{6}$/);
});

test('colorUtils holds the shared functions under their names', () => {
  const names = [
    'uniqueColorName', 'hexToHSL', 'hslToHex', 'baseColorName', 'colorModifier', 'generateColorName', 'relativeLuminance',
    'contrastRatio', 'contrastLevel', 'fixContrastByAdjustingLightness', 'generateTonalScale', 'analyzeColorHarmony',
  ];
  assert.deepEqual(Object.keys(engine.colorUtils).sort(), [...names].sort());
  for (const name of names) assert.equal(engine.colorUtils[name], engine[name], name);
});
