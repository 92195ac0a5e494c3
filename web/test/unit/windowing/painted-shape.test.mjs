// The window's painted parts from page boxes: corner radii as computed styles give them, and
// boxes as whole window pixels with their rounded corners left out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { boxToPixels, radiusPx } from '../../../src/windowing/painted-shape.js';

const covers = (rects, x, y) => rects.some((r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
const area = (rects) => rects.reduce((sum, r) => sum + r.width * r.height, 0);
const round = (r) => ({ topLeft: r, topRight: r, bottomLeft: r, bottomRight: r });

test('radiusPx reads lengths, percentages and two-axis radii (the smaller axis)', () => {
  const cases = [
    ['12px', 100, 40, 12], ['0px', 100, 40, 0], ['', 100, 40, 0], [undefined, 100, 40, 0],
    ['50%', 100, 40, 20], ['12px 8px', 100, 40, 8], ['50% 25%', 100, 40, 10], ['-3px', 100, 40, 0], ['auto', 100, 40, 0],
  ];
  for (const [text, w, h, expected] of cases) assert.equal(radiusPx(text, w, h), expected, String(text));
});

test('boxToPixels: square boxes keep the pixels they mostly cover, at any scale', () => {
  const cases = [
    [{ left: 24, top: 24, right: 753.03, bottom: 72 }, 1, [{ x: 24, y: 24, width: 729, height: 48 }]],
    [{ left: 10.6, top: 20.4, right: 110.4, bottom: 60.6 }, 1, [{ x: 11, y: 20, width: 99, height: 41 }]],
    [{ left: 24, top: 24, right: 524, bottom: 72 }, 1.5, [{ x: 36, y: 36, width: 750, height: 72 }]],
    [{ left: 5, top: 5, right: 5.2, bottom: 30 }, 1, []],
    [{ left: 5, top: 5, right: 30, bottom: 5 }, 2, []],
  ];
  for (const [box, scale, expected] of cases) assert.deepEqual(boxToPixels(box, {}, scale), expected, JSON.stringify(box));
});

test('boxToPixels: rounded corners are left out row by row; the straight middle is one rectangle', () => {
  const box = { left: 0, top: 0, right: 100, bottom: 40 };
  const rects = boxToPixels(box, round(12), 1);
  for (const [x, y, inside] of [
    [0, 0, false], [99, 0, false], [0, 39, false], [99, 39, false], [3, 3, false], [4, 4, true],
    [12, 0, true], [87, 0, true], [0, 12, true], [99, 27, true], [50, 20, true],
  ]) assert.equal(covers(rects, x, y), inside, `${x},${y}`);
  assert.ok(rects.some((r) => r.x === 0 && r.width === 100 && r.height >= 16), 'one middle band');
  // The corners left out are close to a circle's: 4 × (1 − π/4) × 12² ≈ 124 pixels.
  assert.ok(Math.abs(4000 - area(rects) - 124) <= 24, String(4000 - area(rects)));
  // Nothing overlaps: the rows tile the box.
  const seen = new Set();
  for (const r of rects) for (let y = r.y; y < r.y + r.height; y += 1) { assert.ok(!seen.has(y), `row ${y} twice`); seen.add(y); }
  assert.equal(seen.size, 40);
});

test('boxToPixels: each corner has its own radius, a radius past half the box makes a pill, and scale grows the corners', () => {
  const one = boxToPixels({ left: 0, top: 0, right: 60, bottom: 40 }, { topLeft: 10 }, 1);
  assert.deepEqual([covers(one, 0, 0), covers(one, 59, 0), covers(one, 0, 39), covers(one, 59, 39)], [false, true, true, true]);
  const pill = boxToPixels({ left: 0, top: 0, right: 100, bottom: 20 }, round(999), 1);
  assert.deepEqual([covers(pill, 0, 3), covers(pill, 0, 10), covers(pill, 10, 0), covers(pill, 50, 0), covers(pill, 50, 19)], [false, true, true, true, true]);
  assert.equal(covers(pill, 2, 2), false);
  const scaled = boxToPixels({ left: 0, top: 0, right: 100, bottom: 40 }, round(12), 2);
  assert.deepEqual([covers(scaled, 6, 6), covers(scaled, 8, 8), covers(scaled, 199, 79), covers(scaled, 100, 40)], [false, true, false, true]);
});
