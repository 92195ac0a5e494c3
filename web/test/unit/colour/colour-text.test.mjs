import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeHex,
  toUpperHex,
  hexToHSL,
  hslToHex,
  parseColorText,
  splitColorArguments,
  completeColorRecord,
  completedColorRecord,
} from '../../../src/colour/index.js';

const UUID4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

test('normalizeHex accepts trimmed 3- or 6-digit hex and refuses everything else', () => {
  const cases = [
    [' #abc ', '#AABBCC'],
    ['abc', '#AABBCC'],
    ['#ff5733', '#FF5733'],
    ['FF5733', '#FF5733'],
    ['#abcd', null],
    ['##abcdef', null],
    ['abcdeg', null],
    ['#FF5733AA', null],
    ['', null],
    ['12#3456', null],
    [null, null],
    [undefined, null],
    [0xabc, null],
  ];
  for (const [input, expected] of cases) assert.equal(normalizeHex(input), expected, String(input));
});

test('toUpperHex removes the first "#" only and validates nothing', () => {
  const cases = [['abc', '#ABC'], ['#ff5733', '#FF5733'], ['a#b', '#AB'], ['##1', '##1'], [undefined, '#'], [null, '#']];
  for (const [input, expected] of cases) assert.equal(toUpperHex(input), expected);
});

test('hexToHSL reads untrimmed text with the first "#" anywhere', () => {
  const close = (actual, expected) => {
    for (const key of ['h', 's', 'l']) assert.ok(Math.abs(actual[key] - expected[key]) < 1e-3, `${key}: ${actual[key]}`);
  };
  close(hexToHSL('#FF5733'), { h: 10.588, s: 1, l: 0.6 });
  assert.equal(hexToHSL('#FF5733').l, 0.6);
  assert.deepEqual(hexToHSL('#808080'), { h: 0, s: 0, l: 128 / 255 });
  assert.deepEqual(hexToHSL('12#3456'), hexToHSL('#123456'));
  assert.deepEqual(hexToHSL('abc'), hexToHSL('#AABBCC'));
  for (const bad of [' #123456', '#12345', '', undefined, null, '#GGGGGG', '#FF5733AA', 42]) {
    assert.equal(hexToHSL(bad), null, String(bad));
  }
});

test('hslToHex wraps hues and rounds halves up', () => {
  const cases = [
    [[-30, 1, 0.5], '#FF0080'],
    [[330, 1, 0.5], '#FF0080'],
    [[720, 0, 1], '#FFFFFF'],
    [[0, 0, 0], '#000000'],
    [[120, 1, 0.25], '#008000'],
    [[-240, 1, 0.5], '#00FF00'],
    // 0.5 × 255 = 127.5 rounds up to 128.
    [[0, 0, 0.5], '#808080'],
  ];
  for (const [args, expected] of cases) assert.equal(hslToHex(...args), expected, args.join(','));
});

test('parseColorText reads hex, rgb() and hsl() forms', () => {
  const cases = [
    ['  #abc  ', '#AABBCC'],
    ['rgb(255 87 51 / 50%)', '#FF5733'],
    ['RGBA(100%, 0%, 0%, 0.3)', '#FF0000'],
    ['rgb(300, -5, 10)', '#FF000A'],
    ['rgb(1, 2, 3, banana)', '#010203'],
    ['rgb (1,2,3)', '#010203'],
    ['rgb(50%, 50%, 50%)', '#808080'],
    ['rgb(-5%, 0, 1.5)', '#000002'],
    ['rgb(1 2 3 / )', '#010203'],
    ['hsl(120deg, 100%, 25%)', '#008000'],
    ['hsl(120DEG 100% 25%)', '#008000'],
    ['hsl(-240, 100%, 50%)', '#00FF00'],
    ['hsla(1.5.2, 100%, 50%, 0.5)', hslToHex(1.5, 1, 0.5)],
    ['hsl(0, 150%, 50%)', '#FF0000'],
    ['rgb(1, 2)', null],
    ['rgb(1, 2, 3, 4, 5)', null],
    ['rgb(1e2, 0, 0)', null],
    ['rgb(., 0, 0)', null],
    ['rgb(1, 2, 3) x', null],
    ['hsl(0, 100, 50%)', null],
    ['hsl(0, -10%, 50%)', null],
    ['hsl(., 50%, 50%)', null],
    ['hsl(red, 50%, 50%)', null],
    ['#FF5733AA', null],
    ['red', null],
    ['', null],
    [null, null],
    [12, null],
  ];
  for (const [input, expected] of cases) assert.equal(parseColorText(input), expected, String(input));
});

test('splitColorArguments cuts at commas or blanks and adds the alpha after "/"', () => {
  assert.deepEqual(splitColorArguments('1 , 2,3'), ['1', '2', '3']);
  assert.deepEqual(splitColorArguments('1 2 3 / 50% / x'), ['1', '2', '3', '50%']);
  assert.equal(splitColorArguments('1 2'), null);
  assert.equal(splitColorArguments('1 2 3 4 / 5'), null);
});

test('completeColorRecord keeps exactly the seven fields with their fallbacks', () => {
  const filled = completeColorRecord({ name: '', hex: '', extra: 1 });
  assert.match(filled.id, UUID4);
  assert.deepEqual({ ...filled, id: 'x' }, {
    id: 'x', name: 'Unnamed', hex: '#F5F5F5', isAutoNamed: false, isLocked: false, dividerBefore: false, dividerLabel: '',
  });
  const kept = { id: 'a', name: 'Sky', hex: 'abc', isAutoNamed: true, isLocked: true, dividerBefore: true, dividerLabel: '' };
  assert.deepEqual(completeColorRecord({ ...kept, createdAt: 5 }), kept);
  assert.equal(completeColorRecord({ dividerLabel: 7 }).dividerLabel, '');
  assert.notEqual(completeColorRecord({}).id, completeColorRecord({}).id);
  for (const odd of [null, undefined, 'text', 3]) assert.equal(completeColorRecord(odd).name, 'Unnamed');
});

test('completedColorRecord answers a complete record itself and completes any other', () => {
  const complete = { id: 'a', name: 'Sky', hex: '#AABBCC', isAutoNamed: true, isLocked: false, dividerBefore: false, dividerLabel: '' };
  assert.equal(completedColorRecord(complete), complete);
  const others = [
    { ...complete, extra: 1 },
    { ...complete, name: '' },
    { ...complete, isLocked: 0 },
    { ...complete, dividerLabel: null },
    Object.assign(Object.create({ inherited: true }), complete),
  ];
  for (const other of others) {
    const made = completedColorRecord(other);
    assert.notEqual(made, other);
    assert.deepEqual(Object.keys(made).sort(), Object.keys(complete).sort());
  }
  assert.equal(completedColorRecord(null).name, 'Unnamed');
});
