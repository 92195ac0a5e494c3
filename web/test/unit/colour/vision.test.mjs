import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  visionModes,
  visionModeIds,
  deficiencyModeIds,
  getVisionMode,
  simulateVision,
  rgbDistance,
  findLookAlikePairs,
  hexToUnitRgb,
} from '../../../src/colour/index.js';

const reference = JSON.parse(readFileSync(new URL('../../fixtures/vision/machado-2009.json', import.meta.url)));

test('vision modes and their texts', () => {
  assert.deepEqual(visionModes.map((m) => [m.id, m.plainLabel, m.shortLabel, m.lensLabel, m.technicalName]), [
    ['normal', 'Normal vision', 'Normal vision', 'Off', ''],
    ['deuteranopia', 'Red-green color blindness (most common)', 'Red-green, most common', 'Red-green (most common)', 'Deuteranopia'],
    ['protanopia', 'Red-green color blindness (less common)', 'Red-green, less common', 'Red-green (less common)', 'Protanopia'],
    ['tritanopia', 'Blue-yellow color blindness', 'Blue-yellow, rare', 'Blue-yellow', 'Tritanopia'],
  ]);
  assert.deepEqual(visionModeIds, ['normal', 'deuteranopia', 'protanopia', 'tritanopia']);
  assert.deepEqual(deficiencyModeIds, ['deuteranopia', 'protanopia', 'tritanopia']);
  assert.equal(getVisionMode('protanopia').technicalName, 'Protanopia');
  for (const unknown of ['achromatopsia', undefined, 'toString', '__proto__']) assert.equal(getVisionMode(unknown).id, 'normal');
});

test('simulateVision: worked examples', () => {
  const cases = [
    ['#FF0000', ['#A39000', '#6D5F00', '#FF000F']],
    ['#00FF00', ['#EFD63A', '#FFE500', '#00F7D9']],
    ['#0000FF', ['#003DFB', '#0059FF', '#006B96']],
    ['#FFFFFF', ['#FFFFFF', '#FFFFFF', '#FFFFFF']],
    ['#000000', ['#000000', '#000000', '#000000']],
    ['#808080', ['#808080', '#808080', '#808080']],
  ];
  for (const [colour, seen] of cases) {
    assert.deepEqual(deficiencyModeIds.map((mode) => simulateVision(colour, mode)), seen, colour);
  }
  for (let v = 0; v < 256; v += 5) {
    const grey = '#' + v.toString(16).toUpperCase().padStart(2, '0').repeat(3);
    for (const mode of deficiencyModeIds) assert.equal(simulateVision(grey, mode), grey, `${grey} ${mode}`);
  }
});

test('simulateVision reads loosely and hands back what it cannot simulate', () => {
  const cases = [
    ['#abc', 'deuteranopia', '#B1B7CC'],
    ['  #ff0000 ', 'deuteranopia', '#A39000'],
    ['ff0000', 'deuteranopia', '#A39000'],
    ['#ff0000', 'normal', '#ff0000'],
    ['#ff0000', 'achromatopsia', '#ff0000'],
    ['#ff0000', undefined, '#ff0000'],
    ['red', 'protanopia', 'red'],
    ['#FF0000AA', 'protanopia', '#FF0000AA'],
    [null, 'protanopia', null],
  ];
  for (const [colour, mode, expected] of cases) assert.equal(simulateVision(colour, mode), expected, `${colour} ${mode}`);
});

test('simulateVision matches an independent linear-light implementation of the Machado 2009 matrices', () => {
  assert.ok(reference.cases.length > 200);
  for (const entry of reference.cases) {
    for (const mode of deficiencyModeIds) {
      const ours = hexToUnitRgb(simulateVision(entry.hex, mode)).map((c) => c * 255);
      entry[mode].forEach((expected, channel) => {
        assert.ok(Math.abs(ours[channel] - expected * 255) <= 0.5 + 1e-6, `${entry.hex} ${mode} channel ${channel}: ${ours[channel]} vs ${expected * 255}`);
      });
    }
  }
});

test('rgbDistance in 0-255 channel units', () => {
  const near = (a, b, expected) => assert.ok(Math.abs(rgbDistance(a, b) - expected) < 0.01, `${a} ${b}`);
  near('#000', '#FFF', 441.67);
  near('#FF0000', '#00FF00', 360.62);
  near('#abc', ' #AABBCC ', 0);
  assert.equal(rgbDistance('#000', 'zz'), Number.MAX_VALUE);
  assert.equal(rgbDistance(undefined, '#000'), Number.MAX_VALUE);
});

test('findLookAlikePairs compares simulated colours below the threshold', () => {
  const status = [{ hex: '#5CAD6B' }, { hex: '#CF6B63' }];
  const distance = (mode) => rgbDistance(simulateVision('#5CAD6B', mode), simulateVision('#CF6B63', mode));
  const expectedDistances = { deuteranopia: 18.5, protanopia: 59.0, tritanopia: 174.1 };
  for (const [mode, expected] of Object.entries(expectedDistances)) assert.ok(Math.abs(distance(mode) - expected) < 0.1, mode);
  assert.deepEqual(findLookAlikePairs(status, 'deuteranopia'), [[0, 1]]);
  assert.deepEqual(findLookAlikePairs(status, 'protanopia'), []);
  assert.deepEqual(findLookAlikePairs(status, 'tritanopia'), []);
  assert.deepEqual(findLookAlikePairs(status, 'protanopia', 60), [[0, 1]]);
  assert.deepEqual(findLookAlikePairs(status, 'normal', 1000), []);

  const palette = ['#FF0000', '#FFFFFF', '#FE0101', 'zz', '#FF0000', 'zz'].map((hex) => ({ hex }));
  assert.deepEqual(findLookAlikePairs(palette, 'protanopia'), [[0, 2], [0, 4], [2, 4]]);
  // Unknown modes compare the colours as they are; the threshold is strict.
  assert.deepEqual(findLookAlikePairs([{ hex: '#000000' }, { hex: '#00001E' }, { hex: '#00001D' }], 'other'), [[0, 2], [1, 2]]);
  assert.deepEqual(findLookAlikePairs(null, 'protanopia'), []);
  assert.deepEqual(findLookAlikePairs([null, {}, { hex: '#000' }], 'protanopia'), []);
});
