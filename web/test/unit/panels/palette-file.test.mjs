// Palette files: the writer's exact text, the reader's refusals at their boundaries, colour
// entries, surrogates, identical palettes, unique names and file names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  serializePaletteFile, parsePaletteFile, paletteFileName, sameColorList, matchOrCreatePalette, uniquePaletteName,
  alreadyHaveText, importedText, saveResultText,
} from '../../../src/panels/palette-file.js';

const fixed = Date.UTC(2026, 9, 1, 12, 30, 5, 7);

test('the writer produces two-space JSON in the fixed order, groups only where they start, no final newline', () => {
  const palette = {
    id: 'p', name: 'Sea "&" Sky', isLocked: true,
    colors: [
      { id: 'a', name: 'Navy', hex: '#1E3A8A', isAutoNamed: true, isLocked: true, dividerBefore: false, dividerLabel: 'ignored' },
      { id: 'b', name: 'Coral\\', hex: '#FF7F50', isAutoNamed: false, isLocked: false, dividerBefore: true, dividerLabel: 'Warm' },
      { id: 'c', name: 'Sand', hex: '#F4E8C1', dividerBefore: true },
    ],
  };
  const text = serializePaletteFile(palette, fixed);
  assert.equal(text, [
    '{',
    '  "name": "Sea \\"&\\" Sky",',
    '  "colors": [',
    '    {', '      "name": "Navy",', '      "hex": "#1E3A8A"', '    },',
    '    {', '      "name": "Coral\\\\",', '      "hex": "#FF7F50",', '      "dividerBefore": true,', '      "dividerLabel": "Warm"', '    },',
    '    {', '      "name": "Sand",', '      "hex": "#F4E8C1",', '      "dividerBefore": true,', '      "dividerLabel": ""', '    }',
    '  ],',
    '  "exportedAt": "2026-10-01T12:30:05.007Z",',
    '  "version": "2.0"',
    '}',
  ].join('\n'));
  assert.equal(serializePaletteFile({ name: 'Empty', colors: [] }, fixed),
    '{\n  "name": "Empty",\n  "colors": [],\n  "exportedAt": "2026-10-01T12:30:05.007Z",\n  "version": "2.0"\n}');
  // What is written reads back as the same palette.
  const back = parsePaletteFile(text);
  assert.equal(back.name, palette.name);
  assert.ok(sameColorList(back.colors, palette.colors.map((c, i) => (i === 0 ? { ...c, dividerLabel: '' } : c))));
});

const file = (body) => JSON.stringify(body);
const colors = (n, hex = '#112233') => Array.from({ length: n }, (_, i) => ({ name: `C${i}`, hex }));

test('refusals in order, at their boundaries', () => {
  const cases = [
    [file({ name: 'P', colors: colors(1) }), 1048577, 'File is too large. Maximum size is 1 MB.'],
    ['not json', 1048576, "That isn't a Corvella palette file."],
    ['[]', undefined, "That isn't a Corvella palette file."],
    [file({ name: '   ', colors: colors(1) }), undefined, "That isn't a Corvella palette file."],
    [file({ name: 'P', colors: {} }), undefined, "That isn't a Corvella palette file."],
    [file({ name: 3, colors: [] }), undefined, "That isn't a Corvella palette file."],
    [file({ name: ` ${'p'.repeat(100)}`, colors: colors(1) }), undefined, 'Palette name is too long. Maximum 100 characters.'],
    [file({ name: 'P', colors: [...colors(200), 'junk'] }), undefined, 'Palette has too many colors. Maximum 200.'],
    [file({ name: 'P', colors: [] }), undefined, 'That file has no colors Corvella can read.'],
    [file({ name: 'P', colors: [{ hex: '#12345' }, { hex: '#1234567' }, { hex: '12345678' }, 5, { hex: 3 }] }), undefined, 'That file has no colors Corvella can read.'],
  ];
  for (const [text, byteLength, message] of cases) {
    assert.deepEqual(parsePaletteFile(text, { byteLength }), { ok: false, message }, text.slice(0, 50));
  }
  assert.equal(parsePaletteFile(file({ name: 'p'.repeat(100), colors: colors(200) }), { byteLength: 1048576 }).ok, true);
  assert.equal(parsePaletteFile(file({ name: 'P', colors: [...colors(199), 'unreadable'] })).colors.length, 199);
});

test('colour entries: hex forms, names, automatic names, group marks and cuts', () => {
  const parsed = parsePaletteFile(file({
    name: ' Pad ', version: '1.0',
    colors: [
      { hex: 'abc' }, { name: '  ', hex: '  #a1b2c3 ' }, { hex: '#AABBCC' },
      { name: 'n'.repeat(150), hex: '#000000', dividerBefore: 'true', dividerLabel: 'x' },
      { name: 'Same', hex: '#111111', dividerBefore: true, dividerLabel: 'l'.repeat(50) },
      { name: 'Same', hex: '#222222', dividerBefore: true },
    ],
  }));
  assert.equal(parsed.name, ' Pad ');
  assert.deepEqual(parsed.colors.map((c) => c.hex), ['#AABBCC', '#A1B2C3', '#AABBCC', '#000000', '#111111', '#222222']);
  const [first, second, third] = parsed.colors;
  assert.equal(first.isAutoNamed, true);
  assert.equal(third.name, `${first.name} 2`);
  assert.equal(second.isAutoNamed, true);
  assert.equal(parsed.colors[3].name.length, 100);
  assert.deepEqual([parsed.colors[3].dividerBefore, parsed.colors[3].dividerLabel], [false, '']);
  assert.deepEqual([parsed.colors[4].name, parsed.colors[4].isAutoNamed, parsed.colors[4].dividerLabel.length], ['Same', false, 40]);
  assert.deepEqual([parsed.colors[5].name, parsed.colors[5].dividerLabel], ['Same', '']);
});

test('cuts never split a surrogate pair; lone surrogates from escapes become U+FFFD', () => {
  const parsed = parsePaletteFile(file({
    name: 'P',
    colors: [
      { name: `${'a'.repeat(99)}🎨`, hex: '#111111', dividerBefore: true, dividerLabel: `${'b'.repeat(39)}🎨` },
    ],
  }));
  assert.equal(parsed.colors[0].name, 'a'.repeat(99));
  assert.equal(parsed.colors[0].dividerLabel, 'b'.repeat(39));
  const lone = parsePaletteFile('{"name":"P\\ud800","colors":[{"name":"x\\udc00y","hex":"#111111","dividerBefore":true,"dividerLabel":"\\ud83c"}]}');
  assert.equal(lone.name, 'P\ufffd');
  assert.equal(lone.colors[0].name, 'x\ufffdy');
  assert.equal(lone.colors[0].dividerLabel, '\ufffd');
});

test('identical palettes are found; new ones get fresh ids and a bracketed unique name', () => {
  const stored = [
    { id: 's1', name: 'Ocean', colors: [{ id: 'x', name: 'Blue', hex: '#0000ff', dividerBefore: true }] },
    { id: 's2', name: 'Ocean (1)', colors: [] },
  ];
  const same = { name: 'Ocean', colors: [{ name: 'Blue', hex: ' 0000FF', isAutoNamed: false, dividerBefore: true, dividerLabel: '' }] };
  assert.equal(matchOrCreatePalette(same, stored, () => 'id').existing.id, 's1');
  for (const change of [{ name: 'Blue ' }, { dividerBefore: false }, { dividerLabel: 'G' }, { hex: '#0000FE' }]) {
    const other = { ...same, colors: [{ ...same.colors[0], ...change }] };
    assert.equal(matchOrCreatePalette(other, stored, () => 'id').existing, undefined, JSON.stringify(change));
  }
  let n = 0;
  const made = matchOrCreatePalette({ ...same, colors: [{ ...same.colors[0], hex: '#0000FE', isAutoNamed: true, dividerLabel: 'G' }] }, stored, () => `n${n++}`).template;
  assert.deepEqual(made, {
    id: 'n0', name: 'Ocean (2)', isLocked: false,
    colors: [{ id: 'n1', name: 'Blue', hex: '#0000FE', isAutoNamed: true, isLocked: false, dividerBefore: true, dividerLabel: 'G' }],
  });
  assert.equal(sameColorList([], []), true);
  assert.equal(sameColorList([{ name: 'a', hex: '#111111' }], []), false);
});

test('unique names in both styles, file names and result texts', () => {
  const names = ['Ocean', 'Ocean (1)', 'Ocean 2'];
  assert.deepEqual(
    [uniquePaletteName('Ocean', names), uniquePaletteName(' Ocean ', names, 'counted'), uniquePaletteName('ocean', names), uniquePaletteName(undefined, [''])],
    ['Ocean (2)', 'Ocean 3', 'ocean', ' (1)'],
  );
  assert.deepEqual(
    ['a/b:c', '   ', '???', 'x\u0001y<>|"*\\', undefined].map(paletteFileName),
    ['a-b-c.corvella', 'Palette.corvella', '---.corvella', 'x-y------.corvella', 'Palette.corvella'],
  );
  assert.deepEqual([alreadyHaveText(), alreadyHaveText(true)], ['You already have this palette.', 'You already have this palette. One file at a time.']);
  assert.deepEqual([importedText('Ocean'), importedText('Ocean', true)], ['Imported "Ocean"', 'Imported "Ocean". One file at a time.']);
  assert.deepEqual([saveResultText({ saved: true }), saveResultText({ saved: true, failed: true }), saveResultText({})], ['Palette saved', "Couldn't save the palette", undefined]);
});
