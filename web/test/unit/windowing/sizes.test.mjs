// The bar window's pure size, lift and position rules, from their worked examples.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fitWindowSize, toPhysical, sizeChanged, fitPanelInWindow, settleLift, placeOnMonitor, pullBackInto, pastDragThreshold, contentSize,
} from '../../../src/windowing/index.js';

test('fitWindowSize: floor, ceiling, working size and extra height', () => {
  const bar = { left: 24, top: 24, width: 500, height: 60 };
  const cases = [
    [{}, { width: 400, height: 80, empty: true }],
    [{ extraHeight: 300 }, { width: 400, height: 80, empty: true }],
    [{ rects: [bar] }, { width: 548, height: 108, empty: false }],
    [{ rects: [bar], extraHeight: 100 }, { width: 548, height: 208, empty: false }],
    [{ rects: [bar], extraHeight: 'x' }, { width: 548, height: 108, empty: false }],
    [{ rects: [bar], armed: true, working: { width: 724.2, height: 720 } }, { width: 725, height: 720, empty: false }],
    [{ rects: [bar], armed: false, working: { width: 724, height: 720 } }, { width: 548, height: 108, empty: false }],
    [{ rects: [bar], ceiling: { width: 300, height: 50 } }, { width: 300, height: 50, empty: false }],
    [{ rects: [{ left: 0, top: 0, width: 0, height: 50 }, { ...bar, elastic: true }] }, { width: 400, height: 80, empty: true }],
    [{ rects: [{ left: 0, top: 0, right: 10.2, bottom: 900.5 }] }, { width: 400, height: 925, empty: false }],
  ];
  for (const [input, expected] of cases) assert.deepEqual(fitWindowSize(input), expected, JSON.stringify(input));
  assert.deepEqual(contentSize([{ left: -50, top: -50, width: 10, height: 10 }]), { width: 24, height: 24 });
});

test('toPhysical rounds up and treats a bad scale as 1; sizeChanged has a 2 px tolerance', () => {
  const physical = [
    [{ width: 401, height: 81 }, 1.25, { width: 502, height: 102 }],
    [{ width: 400, height: 80 }, 0, { width: 400, height: 80 }],
    [{ width: 400, height: 80 }, 'x', { width: 400, height: 80 }],
    [{ width: 400.1 }, 2, { width: 801, height: 0 }],
  ];
  for (const [size, scale, expected] of physical) assert.deepEqual(toPhysical(size, scale), expected);
  const changes = [
    [null, { width: 1, height: 1 }, true],
    [{ width: 500, height: 500 }, { width: 502, height: 498 }, false],
    [{ width: 500, height: 500 }, { width: 503, height: 500 }, true],
    [{ width: 500, height: 500 }, { width: 500, height: 497 }, true],
  ];
  for (const [a, b, expected] of changes) assert.equal(sizeChanged(a, b), expected, JSON.stringify([a, b]));
});

test('fitPanelInWindow: below when it fits or has as much room, else above up to the cap', () => {
  const cases = [
    [300, 900, 200, 298],
    [300, 210, 200, 186],
    [300, 200, 200, 0],
    [300, 900, 400, 0],
    [300, 240, 250, 0],
    [3000, 5000, 100, 2000],
    [0, 900, 100, 0],
    ['tall', 900, 100, 0],
    [300, Infinity, 100, 0],
    [102, 1000, 100, 100],
    [720, 1000, 100, 718],
  ];
  for (const [wanted, roomAbove, roomBelow, lift] of cases) {
    assert.equal(fitPanelInWindow({ wanted, roomAbove, roomBelow }), lift, JSON.stringify({ wanted, roomAbove, roomBelow }));
  }
});

test('settleLift: small drops are held back, drops to 0 are not, whole device pixels', () => {
  // A 102 px panel needs 100 by itself, but a lift is at least that of a 720 px panel.
  const room = { roomAbove: 1000, roomBelow: 100 };
  const k = Math.max(fitPanelInWindow({ wanted: 102, ...room }), fitPanelInWindow({ wanted: 720, ...room }));
  assert.equal(settleLift(k, 0, 1), 718);
  const cases = [
    [880, 900, 1, 900],
    [869, 900, 1, 900],
    [868, 900, 1, 868],
    [860, 900, 1, 860],
    [0, 900, 1, 0],
    [950, 900, 1, 950],
    [718, 0, 1.25, 718.4],
    [718, 0, 0, 718],
  ];
  for (const [need, current, scale, expected] of cases) assert.equal(settleLift(need, current, scale), expected, JSON.stringify([need, current, scale]));
});

test('placeOnMonitor keeps a visible window and centres a lost one on the nearest monitor', () => {
  const monitor = (x, y, width, height) => ({ position: { x, y }, size: { width, height } });
  const one = [monitor(0, 0, 1920, 1080)];
  const two = [monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)];
  const size = { width: 760, height: 96 };
  const cases = [
    [{ x: 100, y: 100 }, size, one, { x: 100, y: 100 }],
    [{ x: 1900, y: 100 }, size, one, { x: 580, y: 48 }],
    [{ x: 1900, y: 100 }, size, two, { x: 1900, y: 100 }],
    // Off to the left of both: the first is nearer.
    [{ x: -3000, y: 100 }, size, two, { x: 580, y: 48 }],
    // Far right: the second is nearer.
    [{ x: 9000, y: 5000 }, size, two, { x: 2180, y: 48 }],
    // Equal distances (above the seam): the first monitor in the list wins.
    [{ x: 1920, y: -500 }, size, two, { x: 580, y: 48 }],
    // Smaller than 96 px: its own size of overlap is enough.
    [{ x: 1880, y: 1040 }, { width: 40, height: 40 }, one, { x: 1880, y: 1040 }],
    [{ x: 1881, y: 1040 }, { width: 40, height: 40 }, one, { x: 940, y: 48 }],
    [{ x: 'a', y: null }, size, [], { x: 0, y: 0 }],
  ];
  for (const [position, s, monitors, expected] of cases) {
    assert.deepEqual(placeOnMonitor(position, s, monitors), expected, JSON.stringify([position, s]));
  }
});

test('pullBackInto brings the bar inside the work area on every edge and corner', () => {
  const area = { left: 0, top: 0, right: 1920, bottom: 1040 };
  const bar = (left, top) => ({ left, top, right: left + 700, bottom: top + 48 });
  const cases = [
    [bar(100, 100), { dx: 0, dy: 0 }],
    [bar(100, -15), { dx: 0, dy: 15 }],
    [bar(-300, 500), { dx: 300, dy: 0 }],
    [bar(1800, 500), { dx: -580, dy: 0 }],
    [bar(100, 1020), { dx: 0, dy: -28 }],
    // Corners: only the grip left on the screen.
    [bar(1900, -40), { dx: -680, dy: 40 }],
    [bar(-690, -40), { dx: 690, dy: 40 }],
    [bar(-690, 1030), { dx: 690, dy: -38 }],
    [bar(1900, 1030), { dx: -680, dy: -38 }],
    // Larger than the area: the left and top edges win.
    [{ left: -10, top: -10, right: 2000, bottom: 1100 }, { dx: 10, dy: 10 }],
    [{ left: 10.4, top: -0.6, right: 100, bottom: 20 }, { dx: 0, dy: 1 }],
  ];
  for (const [box, expected] of cases) assert.deepEqual(pullBackInto(box, area), expected, JSON.stringify(box));
});

test('pastDragThreshold needs more than 5 px on one axis', () => {
  const from = { x: 10, y: 10 };
  const cases = [[{ x: 15, y: 15 }, false], [{ x: 16, y: 10 }, true], [{ x: 10, y: 4 }, true], [{ x: 5, y: 5 }, false]];
  for (const [to, expected] of cases) assert.equal(pastDragThreshold(from, to), expected, JSON.stringify(to));
  assert.equal(pastDragThreshold(null, from), false);
  assert.equal(pastDragThreshold(from, { x: 12, y: 10 }, 1), true);
});
