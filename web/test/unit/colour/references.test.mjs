// Checks the conversions and contrast against culori, an independent implementation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { converter, formatHex, wcagContrast, wcagLuminance } from 'culori';
import { hexToHSL, hslToHex, relativeLuminance, contrastRatio } from '../../../src/colour/index.js';

function seededRandom(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const hexOf = (n) => '#' + n.toString(16).toUpperCase().padStart(6, '0');

function sampleColours() {
  const colours = [];
  for (let r = 0; r < 256; r += 15) for (let g = 0; g < 256; g += 15) for (let b = 0; b < 256; b += 15) colours.push(hexOf((r << 16) | (g << 8) | b));
  const random = seededRandom(42);
  for (let i = 0; i < 5000; i += 1) colours.push(hexOf(Math.floor(random() * 0x1000000)));
  return colours;
}

const colours = sampleColours();
const toHsl = converter('hsl');
const toRgb = converter('rgb');

test('hexToHSL agrees with culori and hex -> HSL -> hex round-trips exactly', () => {
  for (const hex of colours) {
    const ours = hexToHSL(hex);
    const theirs = toHsl(hex);
    assert.ok(Math.abs(ours.s - theirs.s) < 1e-9 && Math.abs(ours.l - theirs.l) < 1e-9, hex);
    if (ours.s > 0) assert.ok(Math.abs(ours.h - theirs.h) < 1e-9, `${hex} hue ${ours.h} vs ${theirs.h}`);
    else assert.equal(ours.h, 0, hex);
    assert.equal(hslToHex(ours.h, ours.s, ours.l), hex);
  }
});

test('hslToHex agrees with culori, up to one step where culori rounds an exact half the other way', () => {
  const random = seededRandom(7);
  const inputs = [];
  for (let i = 0; i < 20000; i += 1) inputs.push([random() * 720 - 360, random(), random()]);
  // Grid values land on exact halves now and then.
  for (let h = -360; h < 360; h += 7.5) for (let s = 0; s <= 20; s += 1) for (let l = 0; l <= 20; l += 1) inputs.push([h, s / 20, l / 20]);
  let exact = 0;
  for (const [h, s, l] of inputs) {
    const ours = hslToHex(h, s, l);
    const theirs = formatHex(toRgb({ mode: 'hsl', h: ((h % 360) + 360) % 360, s, l })).toUpperCase();
    if (ours === theirs) {
      exact += 1;
      continue;
    }
    for (const at of [1, 3, 5]) {
      const diff = Math.abs(parseInt(ours.slice(at, at + 2), 16) - parseInt(theirs.slice(at, at + 2), 16));
      assert.ok(diff <= 1, `${h},${s},${l}: ${ours} vs ${theirs}`);
    }
  }
  assert.ok(exact > inputs.length * 0.95, `only ${exact} of ${inputs.length} exact`);
});

test('relative luminance and contrast equal culori\'s WCAG 2 functions', () => {
  const random = seededRandom(99);
  for (const hex of colours) {
    assert.ok(Math.abs(relativeLuminance(hex) - wcagLuminance(hex)) < 1e-12, hex);
    const other = colours[Math.floor(random() * colours.length)];
    assert.ok(Math.abs(contrastRatio(hex, other) - wcagContrast(hex, other)) < 1e-9, `${hex} ${other}`);
  }
  assert.equal(contrastRatio('#767676', '#FFFFFF').toFixed(4), '4.5422');
  assert.equal(contrastRatio('#777777', '#FFFFFF').toFixed(4), '4.4781');
  assert.equal(wcagContrast('#767676', '#FFFFFF').toFixed(4), '4.5422');
});
