import { test } from 'node:test';
import assert from 'node:assert/strict';
import { generateColorScheme, makeDarkVersion, invertLightness, repairDarkVersionContrast, contrastRatio } from '../../../src/colour/index.js';

const rows = (scheme) => scheme.colors.map((c) => `${c.role} ${c.hex} ${c.name}`);

test('generateColorScheme: the three styles of one colour', () => {
  assert.deepEqual(rows(generateColorScheme('#3B82F6')), [
    'Primary #3B82F6 Bold Blue', 'Header #003080 Navy', 'Accent #523BF6 Bold Blue 2',
    'Background #F6F7F8 Off White', 'Surface #EBECEF Off White 2', 'Text #0A2042 Deep Blue',
  ]);
  assert.equal(generateColorScheme('#3B82F6', 'warm').allReadable, true);
  const cool = generateColorScheme('#3B82F6', 'cool').colors;
  assert.deepEqual([cool[2].hex, cool[2].name, cool[3].hex, cool[4].hex], ['#3BDFF6', 'Bold Sky', '#F6F8F8', '#EBEEEF']);
  const neutral = generateColorScheme('#3B82F6', 'neutral');
  assert.deepEqual(rows(neutral).slice(2), [
    'Accent #DAA857 Amber', 'Background #F7F7F8 White', 'Surface #ECEDEE Off White', 'Text #22252A Dark Blue',
  ]);
  assert.deepEqual(generateColorScheme('#3B82F6', 'bright'), neutral);
});

test('generateColorScheme repairs the header and text for readability', () => {
  const scheme = generateColorScheme('#FFFF00');
  const byRole = Object.fromEntries(scheme.colors.map((c) => [c.role, c]));
  assert.equal(byRole.Background.hex, '#F8F8F6');
  assert.deepEqual([byRole.Header.hex, byRole.Header.name], ['#707000', 'Olive']);
  assert.deepEqual([byRole.Text.hex, byRole.Text.name], ['#454508', 'Deep Yellow']);
  assert.equal(scheme.allReadable, true);
  for (const colour of ['#FF5733', '#00FF00', '#777777', '#000000', '#FFFFFF']) {
    const s = generateColorScheme(colour, 'cool');
    const hex = Object.fromEntries(s.colors.map((c) => [c.role, c.hex]));
    const readable = [['Text', 'Background'], ['Text', 'Surface'], ['Header', 'Background'], ['Header', 'Surface']]
      .every(([a, b]) => contrastRatio(hex[a], hex[b]) >= 4.5);
    assert.equal(s.allReadable, readable, colour);
    assert.equal(new Set(s.colors.map((c) => c.name.toLowerCase())).size, 6, colour);
    for (const c of s.colors) assert.match(c.hex, /^#[0-9A-F]{6}$/);
  }
});

test('generateColorScheme gives null for unreadable colours and keeps the given colour as Primary', () => {
  for (const bad of ['zz', '', null, ' #3B82F6']) assert.equal(generateColorScheme(bad), null);
  assert.equal(generateColorScheme('3b82f6').colors[0].hex, '#3B82F6');
  assert.equal(generateColorScheme('#abc').colors[0].hex, '#AABBCC');
});

test('makeDarkVersion inverts lightness and repairs dark colours against light ones', () => {
  const cases = [
    [['#FFFFFF', '#000000', '#3B82F6', '#1E3A8A'], ['#0A0A0A', '#F5F5F5', '#052A66', '#7591E1']],
    [['#FFA69E', '#FAF3DD', '#B8F2E6'], ['#610800', '#221B05', '#0D473B']],
    [['zz', '#FFFFFF'], ['zz', '#0A0A0A']],
    [[], []],
  ];
  for (const [input, expected] of cases) {
    assert.deepEqual(makeDarkVersion(input.map((hex) => ({ hex }))).map((c) => c.hex), expected, input.join(' '));
  }
  assert.deepEqual(makeDarkVersion(null), []);
});

test('makeDarkVersion copies every field and leaves the input alone', () => {
  const input = [{ id: 'a', name: 'Ink', hex: '#FFFFFF', isLocked: true, dividerBefore: true, dividerLabel: 'Base', extra: 1 }];
  const frozen = structuredClone(input);
  const [dark] = makeDarkVersion(input);
  assert.deepEqual(dark, { ...frozen[0], hex: '#0A0A0A' });
  assert.deepEqual(input, frozen);
  assert.notEqual(dark, input[0]);
});

test('repairDarkVersionContrast moves only dark colours, tested in order against each light one', () => {
  // #555555 reads poorly on both light greys; it is darkened for the first and then checked against the second.
  const result = repairDarkVersionContrast([{ hex: '#555555' }, { hex: '#999999' }, { hex: '#AAAAAA' }]).map((c) => c.hex);
  assert.equal(result[1], '#999999');
  assert.equal(result[2], '#AAAAAA');
  assert.ok(contrastRatio(result[0], '#999999') >= 4.5);
  assert.ok(contrastRatio(result[0], '#AAAAAA') >= 4.5);
  assert.equal(invertLightness('#000000'), '#F5F5F5');
  assert.equal(invertLightness('nope'), 'nope');
});
