// The bar's palette state: first start, repairs and when they write, failed reads, recent colours.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeShell } from '../../fake-shell/index.js';
import {
  ensureState, dropState, barStore, loadRecentColors, rememberRecentColor, withoutColor, withPaletteName,
  storedEntryKind, withKeptEntries, saveOrThrow, StoreRefusedError, failedEditText, lastWriteRefusal,
} from '../../../src/bar/state.js';
import { MAX_STORED_PALETTES } from '../../../src/bar/store-limits.js';
import { settingsFromRead } from '../../../src/bar/settings.js';

let shell;
const writes = () => shell.calls.filter((c) => c.command === 'storage_set').map((c) => c.args.data);
const reads = () => shell.calls.filter((c) => c.command === 'storage_get').length;
const quietErrors = [];

beforeEach(() => {
  dropState();
  quietErrors.length = 0;
  console.error = (...args) => quietErrors.push(args);
});

function useStore(store, failures = {}) {
  shell = installFakeShell(globalThis, { store, failures });
}

const color = (id, extra = {}) => ({
  id, name: id, hex: '#112233', isAutoNamed: false, isLocked: false, dividerBefore: false, dividerLabel: '', ...extra,
});

test('first start writes the two starter palettes once, Starter active', async () => {
  for (const stored of [undefined, [], 'not a list']) {
    dropState();
    useStore(stored === undefined ? {} : { corvella_templates: stored });
    const state = await ensureState();
    assert.deepEqual(state.list.map((p) => p.name), ['Starter', 'Example']);
    assert.deepEqual(state.list[0].colors.map((c) => [c.name, c.hex]), [['Primary', '#FFA69E'], ['Secondary', '#FAF3DD'], ['Accent', '#B8F2E6']]);
    assert.equal(state.aid, state.list[0].id);
    assert.deepEqual(writes(), [{ corvella_templates: state.list, corvella_active_template: state.aid }]);
    assert.match(state.aid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  }
});

test('repairs: which ones write, and what they write', async () => {
  const cases = [
    {
      name: 'older colours object',
      list: [{ id: 'p1', name: 'Old', isLocked: false, colors: { primary: '#123456' } }],
      check: (state) => assert.deepEqual(state.list[0].colors.map((c) => [c.name, c.hex]), [['Primary', '#123456'], ['Secondary', '#E5E5E5'], ['Accent', '#D4D4D4']]),
      written: ['corvella_templates'],
    },
    {
      name: 'missing lock flag',
      list: [{ id: 'p1', name: 'P', colors: [color('c1')] }],
      check: (state) => assert.equal(state.list[0].isLocked, false),
      written: ['corvella_templates'],
    },
    {
      name: 'colour repair alone does not write',
      list: [{ id: 'p1', name: 'P', isLocked: true, extra: 'kept', colors: [{ id: 'c1', name: '', hex: '#ABCDEF', junk: 1 }] }],
      check: (state) => {
        assert.deepEqual(state.list[0].colors[0], { ...color('c1', { hex: '#ABCDEF' }), name: 'Unnamed' });
        assert.equal(state.list[0].extra, 'kept');
      },
      written: [],
    },
    {
      name: 'unknown active id',
      list: [{ id: 'p1', name: 'P', isLocked: false, colors: [color('c1')] }],
      active: 'gone',
      check: (state) => assert.equal(state.aid, 'p1'),
      written: ['corvella_active_template'],
    },
    {
      name: 'active id in other letters (a sync upper-cased it)',
      list: [{ id: 'p1', name: 'P', isLocked: false, colors: [color('c1')] }, { id: 'aa-bb', name: 'Mine', isLocked: false, colors: [color('c2')] }],
      active: 'AA-BB',
      check: (state) => {
        assert.equal(state.aid, 'aa-bb');
        assert.equal(writes()[0].corvella_active_template, 'aa-bb');
      },
      written: ['corvella_active_template'],
    },
  ];
  for (const c of cases) {
    dropState();
    useStore({ corvella_templates: c.list, corvella_active_template: c.active ?? 'p1', corvella_position: { x: 24, y: 24 } });
    const state = await ensureState();
    c.check(state);
    assert.deepEqual(state.pos, { x: 24, y: 24 }, c.name);
    assert.deepEqual(writes().map((w) => Object.keys(w).join()), c.written.length ? [c.written.join()] : [], c.name);
  }
});

test('a colour stored without an id gets one derived from its palette, place and value: every computer completes it alike', async () => {
  const UUID4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
  // As the browser extension stores them: colours without ids, the same value twice.
  const stored = (paletteId) => [
    { id: paletteId('p-ext'), name: 'Ext', isLocked: false, colors: [{ name: 'Sky', hex: '#87CEEB' }, { name: 'Sky', hex: '#87CEEB' }, { id: '', name: 'Sea', hex: '#006994' }, color('kept')] },
    { id: paletteId('p-other'), name: 'Other', isLocked: false, colors: [{ name: 'Sky', hex: '#87CEEB' }] },
  ];
  const colourIds = async (list) => {
    dropState();
    useStore({ corvella_templates: list, corvella_active_template: list[0].id });
    return (await ensureState()).list.map((p) => p.colors.map((c) => c.id));
  };
  const here = await colourIds(stored((id) => id));
  assert.deepEqual(writes(), [], 'completing colours alone writes nothing');
  // Another computer, its palette ids upper-cased by a sync, derives the same ids.
  assert.deepEqual(await colourIds(stored((id) => id.toUpperCase())), here);
  const [ext, other] = here;
  assert.equal(ext[3], 'kept');
  for (const id of [ext[0], ext[1], ext[2], other[0]]) assert.match(id, UUID4);
  assert.equal(new Set([...ext, ...other]).size, 5, 'each place and each palette its own id');
  // An id another colour of the palette holds already (in any letters) is passed over.
  const holder = () => [{ id: 'p-ext', name: 'Ext', isLocked: false, colors: [{ name: 'Sky', hex: '#87CEEB' }, color(ext[0].toUpperCase())] }];
  const [[derived, taken]] = await colourIds(holder());
  const [[again]] = await colourIds(holder());
  assert.equal(taken, ext[0].toUpperCase());
  assert.notEqual(derived, ext[0]);
  assert.match(derived, UUID4);
  assert.equal(again, derived);
});

test('concurrent callers share one read and the answer is cached until a write', async () => {
  useStore({ corvella_templates: [{ id: 'p1', name: 'P', isLocked: false, colors: [color('c1')] }], corvella_active_template: 'p1' });
  const [a, b] = await Promise.all([ensureState(), ensureState()]);
  assert.equal(reads(), 1);
  assert.equal(a.list, b.list);
  await ensureState();
  assert.equal(reads(), 1);
  await barStore.set({ corvella_active_template: 'p1' });
  await ensureState();
  assert.equal(reads(), 2);
});

test('a store that cannot be read is never overwritten with starter palettes', async () => {
  useStore({ corvella_templates: [{ id: 'p1', name: 'Mine', isLocked: false, colors: [color('c1')] }] }, { storage_get: 'Lock error: poisoned' });
  const state = await ensureState();
  assert.equal(state.unreadable, true);
  assert.deepEqual(state.list.map((p) => p.name), ['Starter', 'Example']);
  assert.deepEqual(writes(), []);
  // An edit of the stand-in list is refused too, whatever key it goes through.
  const edited = state.list.map((p) => ({ ...p, name: `${p.name}!` }));
  assert.equal(await barStore.set({ corvella_templates: edited }), false);
  assert.equal(await barStore.set({ corvella_active_template: state.list[1].id }), false);
  assert.deepEqual(writes(), []);
  assert.equal(shell.store.corvella_templates[0].name, 'Mine');
  // Once the store reads again, the real palettes come back and are not cached from the failure.
  shell.failures = {};
  assert.deepEqual((await ensureState()).list.map((p) => p.name), ['Mine']);
});

test('stand-ins for a store the desktop program kept aside: the same palettes on every read, and an edit of them is saved', async () => {
  const kept = '/d/io.corvella.desktop/storage.json.damaged-20261216T193000Z';
  useStore({}, { storage_get: `storage.json could not be read. It was kept as ${kept}; nothing was written over it.` });
  const first = await ensureState();
  const again = await ensureState();
  assert.deepEqual([first.unreadable, first.keptAt], [true, kept]);
  assert.deepEqual(again.list.map((p) => p.id), first.list.map((p) => p.id));
  assert.deepEqual(writes(), []);
  // The damaged file is safe beside the store, so the user's own edit may start a new one.
  const edited = first.list.map((p, i) => (i === 0 ? { ...p, name: 'Mine now' } : p));
  assert.equal(await barStore.set({ corvella_templates: edited }), true);
  assert.deepEqual(writes(), [{ corvella_templates: edited }]);
});

test('odd entries are shown nowhere, changed never, and kept at their places through every write', async () => {
  const odd = { id: 'odd', name: 'Example', isLocked: false, colors: { oops: 1 } };
  const noColours = { id: 'bare', name: 'Bare' };
  const good = (id) => ({ id, name: id, isLocked: false, colors: [color(`${id}-c`)] });
  const stored = [null, good('p1'), odd, 'text', good('p2'), noColours, [1, 2]];
  useStore({ corvella_templates: stored, corvella_active_template: 'odd' });
  const state = await ensureState();
  assert.deepEqual(state.list.map((p) => p.id), ['p1', 'p2']);
  assert.equal(state.kept, 5);
  // The active id names an entry that is kept: the first palette shows, the id stays as stored.
  assert.equal(state.aid, 'p1');
  assert.deepEqual(writes(), []);
  assert.equal(shell.store.corvella_active_template, 'odd');
  // An edit of one palette writes every kept entry back, unchanged and where it was.
  await barStore.set({ corvella_templates: state.list.map((p) => (p.id === 'p2' ? { ...p, name: 'Renamed' } : p)) });
  assert.deepEqual(shell.store.corvella_templates, [null, good('p1'), odd, 'text', { ...good('p2'), name: 'Renamed' }, noColours, [1, 2]]);
  // Deleting the palette a kept entry followed puts it after the one before; adding puts the new one last.
  dropState();
  const again = await ensureState();
  await barStore.set({ corvella_templates: [...again.list.filter((p) => p.id !== 'p1'), good('p3')] });
  assert.deepEqual(shell.store.corvella_templates.map((p) => (p && p.id) || p), [null, 'odd', 'text', 'p2', 'bare', [1, 2], 'p3']);
});

test('withKeptEntries: a list made from the stored one itself is written as it is', () => {
  const stored = [{ id: 'a', name: 'A', colors: [] }, null, { id: 'b', name: 'B', colors: [] }];
  const fromStore = stored.map((p) => (p && p.id === 'a' ? { ...p, isLocked: true } : p));
  assert.equal(withKeptEntries(fromStore, stored), fromStore);
  assert.deepEqual(withKeptEntries([stored[0], stored[2]], stored), stored);
  assert.deepEqual(withKeptEntries([stored[2]], stored), [null, stored[2]]);
  const clean = [{ id: 'x', name: 'X', colors: [] }];
  assert.equal(withKeptEntries(clean, clean), clean);
});

test('which stored entries the bar shows, migrates or keeps as they are', () => {
  const cases = [
    [{ id: 'p', name: 'P', colors: [] }, 'palette'],
    [{ id: 'p', name: 'P', colors: [{ hex: '#123456' }] }, 'palette'],
    [{ id: 'p', name: 'P', colors: { primary: '#123456' } }, 'older'],
    [{ id: 'p', name: 'P', colors: { accent: '#123456', other: 1 } }, 'older'],
    [{ id: 'p', name: 'P', colors: { oops: 1 } }, 'kept'],
    [{ id: 'p', name: 'P', colors: 'red' }, 'kept'],
    [{ id: 'p', name: 'P' }, 'kept'],
    [{ id: 'p', name: 'P', colors: [null] }, 'kept'],
    [{ name: 'No id', colors: [] }, 'kept'],
    [null, 'kept'],
    [42, 'kept'],
  ];
  for (const [entry, kind] of cases) assert.equal(storedEntryKind(entry), kind, JSON.stringify(entry));
});

test('a list of nothing the bar can show: stand-ins shown, nothing written until the user edits, then the entries kept', async () => {
  const stored = [null, { id: 'odd', name: 'Odd', colors: { oops: 1 } }];
  useStore({ corvella_templates: stored, corvella_active_template: 'odd' });
  const state = await ensureState();
  assert.deepEqual(state.list.map((p) => p.name), ['Starter', 'Example']);
  assert.equal(state.kept, 2);
  assert.deepEqual(writes(), []);
  assert.equal(await barStore.set({ corvella_templates: state.list }), true);
  assert.deepEqual(shell.store.corvella_templates.slice(0, 2), stored);
  assert.deepEqual(shell.store.corvella_templates.slice(2).map((p) => p.name), ['Starter', 'Example']);
});

test('a refused write says why; the palette limit is refused by the page itself', async () => {
  const many = Array.from({ length: MAX_STORED_PALETTES }, (_, i) => ({ id: `p${i}`, name: `P${i}`, isLocked: false, colors: [] }));
  useStore({ corvella_templates: many, corvella_active_template: 'p0' });
  const state = await ensureState();
  const before = writes().length;
  await assert.rejects(saveOrThrow({ corvella_templates: [...state.list, { id: 'new', name: 'New', colors: [] }] }), (error) => {
    assert.ok(error instanceof StoreRefusedError);
    assert.equal(error.message, 'You have reached the limit of 10,000 palettes');
    assert.equal(failedEditText('Failed to create the palette', error), 'Failed to create the palette: You have reached the limit of 10,000 palettes');
    return true;
  });
  assert.equal(writes().length, before);
  // Deleted palettes do not count, and a list that does not grow is written.
  const tombstone = { ...state.list[0], deleted: true };
  assert.equal(await barStore.set({ corvella_templates: [tombstone, ...state.list.slice(1), { id: 'new', name: 'New', colors: [] }] }), true);
  assert.equal(await barStore.set({ corvella_templates: state.list }), true);
  shell.failures = { storage_set: 'Write error: Permission denied' };
  assert.equal(await barStore.set({ corvella_settings: {} }), false);
  assert.equal(lastWriteRefusal(), 'Write error: Permission denied');
  assert.equal(failedEditText('Failed to add swatch', new Error('not the store')), 'Failed to add swatch');
});

test('recent colours: canonical form first, no duplicates, at most eight', async () => {
  useStore({ corvella_recent_colors: ['#111111', 'bad', ' #abc ', 42] });
  assert.deepEqual(await loadRecentColors(), ['#111111', '#ABC']);
  await rememberRecentColor('#abc');
  assert.deepEqual(shell.store.corvella_recent_colors, ['#ABC', '#111111']);
  await rememberRecentColor('ABCDEF');
  assert.deepEqual(shell.store.corvella_recent_colors, ['#ABC', '#111111']);
  for (let i = 0; i < 8; i += 1) await rememberRecentColor(`#00000${i}`);
  assert.deepEqual(shell.store.corvella_recent_colors, ['#000007', '#000006', '#000005', '#000004', '#000003', '#000002', '#000001', '#000000']);
  shell.failures = { storage_get: 'unreadable' };
  const before = writes().length;
  await rememberRecentColor('#FFFFFF');
  assert.equal(writes().length, before);
});

test('list helpers answer the same list when nothing changes', () => {
  const list = [{ id: 'p1', name: 'A', colors: [color('c1'), color('c2')] }];
  assert.equal(withoutColor(list, 'p9', 'c1'), list);
  assert.equal(withoutColor(list, 'p1', 'c9'), list);
  assert.deepEqual(withoutColor(list, 'p1', 'c1')[0].colors.map((c) => c.id), ['c2']);
  assert.equal(list[0].colors.length, 2);
  assert.equal(withPaletteName(list, 'p9', 'B'), list);
  assert.equal(withPaletteName(list, 'p1', 'B')[0].name, 'B');
});

test('settings that could not be read may not be saved back', () => {
  assert.deepEqual(settingsFromRead(true, { theme: 'dark', other: 1 }), { settings: { theme: 'dark', other: 1 }, canSave: true });
  assert.deepEqual(settingsFromRead(true, undefined), { settings: { theme: 'system' }, canSave: true });
  assert.deepEqual(settingsFromRead(false, undefined), { settings: { theme: 'system' }, canSave: false });
});
