// Where the bar window is remembered: the one-time settling of an older position, saving with
// the lift taken out, and restoring onto the monitors of today.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { settleStoredPosition } from '../../../src/windowing/index.js';
import { createShellWindow } from '../../../src/windowing/shell-window.js';

function memoryStore(initial = {}) {
  const data = { ...initial };
  const writes = [];
  return {
    data,
    writes,
    async get(keys) { return Object.fromEntries(keys.filter((k) => k in data).map((k) => [k, data[k]])); },
    async set(values) { writes.push(values); Object.assign(data, values); },
  };
}

test('settleStoredPosition: an older bar position becomes the window position in one write, then nothing', async () => {
  const cases = [
    [{ corvella_position: { x: 300, y: 500 } }, [{ corvella_window_position: { x: 300, y: 500 }, corvella_position: { x: 24, y: 24 } }]],
    [{ corvella_position: { x: 300.6, y: 499.4 }, corvella_window_position: { x: 1, y: 2 } }, [{ corvella_position: { x: 24, y: 24 } }]],
    [{}, [{ corvella_position: { x: 24, y: 24 } }]],
    [{ corvella_position: { x: 24, y: 24 } }, []],
    [{ corvella_position: { x: 'a', y: 5 } }, [{ corvella_position: { x: 24, y: 24 } }]],
  ];
  for (const [stored, writes] of cases) {
    const store = memoryStore(stored);
    await settleStoredPosition(store);
    assert.deepEqual(store.writes, writes, JSON.stringify(stored));
    await settleStoredPosition(store);
    assert.deepEqual(store.writes, writes, 'the second start writes nothing');
  }
  const errors = mock.method(console, 'error', () => {});
  await settleStoredPosition({ get: async () => { throw new Error('gone'); }, set: async () => {} });
  assert.equal(errors.mock.calls[0].arguments[0], 'Could not settle the stored window position:');
  errors.mock.restore();
});

function shellWith({ lift = 0, scale = 1, store = memoryStore(), monitors = [], outerSize = { width: 760, height: 96 } } = {}) {
  const moves = [];
  const ctx = {
    state: { lift, scale },
    storage: store,
    now: () => Date.now(),
    availableMonitors: async () => monitors,
    PhysicalPosition: function PhysicalPosition(x, y) { return { x, y }; },
    appWindow: { outerSize: async () => outerSize, setPosition: async (p) => { moves.push({ x: p.x, y: p.y }); } },
  };
  return { shell: createShellWindow(ctx), store, moves };
}

test('savePosition takes the lift out and writes once, 400 ms after the last call', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const { shell, store } = shellWith({ lift: 718, scale: 1.5 });
    shell.savePosition(10.4, 150);
    mock.timers.tick(399);
    shell.savePosition(10.4, 200);
    mock.timers.tick(399);
    await Promise.resolve();
    assert.equal(store.writes.length, 0);
    mock.timers.tick(1);
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(store.writes, [{ corvella_window_position: { x: 10, y: 1277 } }]);
  } finally {
    mock.timers.reset();
  }
});

test('restorePosition keeps, re-centres (and saves) or leaves the window alone', async () => {
  const monitors = [{ position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } }];
  const cases = [
    [{ x: 100, y: 100 }, { x: 100, y: 100 }, [{ x: 100, y: 100 }]],
    [{ x: 1900, y: 100 }, { x: 580, y: 48 }, [{ x: 580, y: 48 }]],
    // The bar left flush with the screen's bottom, its clear margin beyond: kept.
    [{ x: 100, y: 1008 }, { x: 100, y: 1008 }, [{ x: 100, y: 1008 }]],
    // Too little of the bar itself on the screen: put back.
    [{ x: 100, y: 1040 }, { x: 580, y: 48 }, [{ x: 580, y: 48 }]],
    [{ x: 100, y: 'high' }, null, []],
    [undefined, null, []],
  ];
  for (const [stored, target, moves] of cases) {
    mock.timers.enable({ apis: ['setTimeout'] });
    try {
      const store = memoryStore(stored ? { corvella_window_position: stored } : {});
      const run = shellWith({ store, monitors });
      assert.deepEqual(await run.shell.restorePosition(), target);
      assert.deepEqual(run.moves, moves);
      mock.timers.tick(400);
      await new Promise((r) => setImmediate(r));
      const saved = target && (target.x !== stored.x || target.y !== stored.y) ? [{ corvella_window_position: target }] : [];
      assert.deepEqual(store.writes, saved, JSON.stringify(stored));
    } finally {
      mock.timers.reset();
    }
  }
});
