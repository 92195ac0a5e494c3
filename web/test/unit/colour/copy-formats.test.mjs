import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFormats, formatColorForCopy, countCopyFormatUse, cssVariableSlug } from '../../../src/colour/index.js';

test('copyFormats lists the six formats in order with their examples', () => {
  assert.deepEqual(copyFormats.map((f) => [f.id, f.label]), [
    ['hex', 'HEX'], ['hex-no-hash', 'HEX (no #)'], ['rgb', 'RGB'], ['hsl', 'HSL'], ['css-var', 'CSS Variable'], ['tailwind', 'Tailwind'],
  ]);
  for (const format of copyFormats) {
    assert.equal(formatColorForCopy('#FF5733', format.id, 'Primary'), format.example, format.id);
  }
});

test('formatColorForCopy normalises colours and leaves other text alone', () => {
  const cases = [
    ['abc', 'rgb', '', 'rgb(170, 187, 204)'],
    [' #ff5733 ', 'hex', '', '#FF5733'],
    ['#ff5733', 'hex-no-hash', '', 'FF5733'],
    ['#FF0001', 'hsl', '', 'hsl(360, 100%, 50%)'],
    ['#808080', 'hsl', '', 'hsl(0, 0%, 50%)'],
    ['#FF5733', 'css-var', 'Deep Coral!', '--deep-coral: #FF5733'],
    ['#FF5733', 'css-var', '', '--color: #FF5733'],
    ['#FF5733', 'css-var', 'Café', '--caf: #FF5733'],
    ['#FF5733', 'css-var', undefined, '--color: #FF5733'],
    ['#abc', 'tailwind', '', 'bg-[#AABBCC]'],
    ['#ff5733', 'cmyk', '', '#FF5733'],
    ['red', 'rgb', '', 'red'],
    ['red', 'hex', '', 'red'],
    ['  red ', 'tailwind', '', '  red '],
    ['#FF5733AA', 'rgb', '', '#FF5733AA'],
    [null, 'hex', '', ''],
    [0xff5733, 'hex', '', ''],
  ];
  for (const [colour, format, name, expected] of cases) {
    assert.equal(formatColorForCopy(colour, format, name), expected, `${colour} ${format}`);
  }
});

test('cssVariableSlug keeps only a-z and 0-9 runs', () => {
  const cases = [['Deep Coral!', 'deep-coral'], ['  --Sky  Blue 2--', 'sky-blue-2'], ['Café au lait', 'caf-au-lait'], ['!!!', 'color'], [null, 'color']];
  for (const [name, slug] of cases) assert.equal(cssVariableSlug(name), slug);
});

function memoryStore(initial = {}) {
  const data = { ...initial };
  return {
    data,
    async get(keys) {
      return Object.fromEntries(keys.filter((k) => k in data).map((k) => [k, data[k]]));
    },
    async set(values) {
      Object.assign(data, structuredClone(values));
    },
  };
}

test('countCopyFormatUse counts copies per format in the store', async () => {
  const store = memoryStore();
  for (const format of ['hex', 'rgb', 'hex', 'hex']) await countCopyFormatUse(format, store);
  assert.deepEqual(store.data.corvella_copy_stats, { hex: 3, rgb: 1 });
  const empty = memoryStore({ corvella_copy_stats: '' });
  assert.deepEqual(await countCopyFormatUse('hsl', empty), { hsl: 1 });
});

test('countCopyFormatUse swallows store failures and leaves the store alone', async () => {
  const failingGet = { get: async () => { throw new Error('down'); }, set: async () => assert.fail('no write') };
  assert.deepEqual(await countCopyFormatUse('hex', failingGet), {});
  const failingSet = { get: async () => ({}), set: async () => { throw new Error('full'); } };
  assert.deepEqual(await countCopyFormatUse('hex', failingSet), {});
  const unreadable = memoryStore({ corvella_copy_stats: 'garbage' });
  assert.deepEqual(await countCopyFormatUse('hex', unreadable), {});
  assert.equal(unreadable.data.corvella_copy_stats, 'garbage');
  assert.deepEqual(await countCopyFormatUse('hex', null), {});
});
