// Palette links: the payload's exact text, each refusal reason in its order, the limits at
// their boundaries with our base address, escaped bars, surrogate pairs and the round trip.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  encodePaletteLink, decodePaletteLink, parseImportLink, linkErrorText, linkHex, checkLinkPalette,
  paletteLinkBase, colorCountText, PaletteLinkError,
} from '../../../src/panels/link-codec.js';

const c = (name, hex, extra = {}) => ({ name, hex, dividerBefore: false, dividerLabel: '', ...extra });
const reason = (fn) => {
  try { fn(); } catch (error) { assert.ok(error instanceof PaletteLinkError); assert.equal(error.message, `Palette link ${error.reason}`); return error.reason; }
  return 'no error';
};

test('the example palette makes the documented payload and reads back the same', () => {
  const palette = { name: 'Sea & Sky', colors: [c('Navy', '#1E3A8A'), c('Coral', '#FF7F50', { dividerBefore: true, dividerLabel: 'Warm' }), c('Sand', '#F4E8C1')] };
  const link = encodePaletteLink(palette);
  assert.equal(link, `${paletteLinkBase}1;Sea%20%26%20Sky;Navy:1E3A8A,|Warm|Coral:FF7F50,Sand:F4E8C1`);
  assert.ok(paletteLinkBase.length >= 19 && paletteLinkBase.startsWith('https://') && paletteLinkBase.endsWith('/p/#'));
  assert.deepEqual(decodePaletteLink(link), palette);
  const imported = parseImportLink(`corvella://import#${link.split('#')[1]}`);
  assert.deepEqual(imported, palette);
  assert.deepEqual(decodePaletteLink('1;%20Pad%20;A:abcdef').name, ' Pad ');
  assert.equal(decodePaletteLink('1;P;A:abcdef').colors[0].hex, '#ABCDEF');
});

test('decoding refuses with the first reason that applies', () => {
  const cases = [
    ['', 'empty'],
    [undefined, 'empty'],
    ['x'.repeat(2001), 'too long'],
    ['1;P', 'malformed'],
    ['1;P;A:112233;x', 'malformed'],
    ['2;P;A:112233', 'unknown version'],
    ['1;%E0%A4%A;A:112233', 'malformed'],
    ['1;%FF;A:112233', 'malformed'],
    ['1;;A:112233', 'empty name'],
    ['1;%20%20;A:112233', 'empty name'],
    ['1;P;', 'malformed'],
    ['1;P;||A:112233', 'malformed'],
    ['1;P;A:11:22', 'malformed'],
    ['1;P;A|B:112233', 'malformed'],
    ['1;P;:112233', 'empty name'],
    ['1;P;A:123', 'bad hex'],
    ['1;P;A:GGGGGG', 'bad hex'],
    [`1;P;${Array.from({ length: 41 }, (_, i) => `C${i}:112233`).join(',')}`, 'too many colors'],
    [`1;${'p'.repeat(61)};A:112233`, 'palette name too long'],
    [`1;P;${'n'.repeat(41)}:112233`, 'color name too long'],
    [`1;P;|${'g'.repeat(41)}|A:112233`, 'group label too long'],
  ];
  for (const [text, expected] of cases) assert.equal(reason(() => decodePaletteLink(text)), expected, String(text).slice(0, 40));
  assert.equal(reason(() => linkHex('#12345G')), 'bad hex');
  assert.equal(reason(() => checkLinkPalette({ name: 'P', colors: [] })), 'malformed');
  assert.equal(reason(() => checkLinkPalette({ name: ' ', colors: [c('A', '#112233')] })), 'empty name');
});

test('group marks: escaped bars read like plain ones, a single bar starts an unnamed group', () => {
  const plain = decodePaletteLink('1;P;A:112233,|Warm|B:445566,|C:778899');
  const escaped = decodePaletteLink('1;P;A:112233,%7cWarm%7CB:445566,%7CC:778899');
  assert.deepEqual(escaped, plain);
  assert.deepEqual(plain.colors.map((x) => [x.dividerBefore, x.dividerLabel]), [[false, ''], [true, 'Warm'], [true, '']]);
});

test('limits at their boundaries when making a link', () => {
  const many = (n) => ({ name: 'P', colors: Array.from({ length: n }, (_, i) => c(`C${i}`, '#112233')) });
  assert.ok(encodePaletteLink(many(40)));
  assert.equal(linkErrorText(errorOf(() => encodePaletteLink(many(41)))), 'Links hold up to 40 colors');
  assert.ok(encodePaletteLink({ name: 'p'.repeat(60), colors: [c('A', '#112233')] }));
  assert.equal(linkErrorText(errorOf(() => encodePaletteLink({ name: 'p'.repeat(61), colors: [c('A', '#112233')] }))),
    'The palette name is too long for a link (60 characters max)');
  assert.equal(linkErrorText(errorOf(() => encodePaletteLink({ name: 'P', colors: [c('n'.repeat(41), '#112233')] }))),
    'A color name is too long for a link (40 characters max)');
  // Fill the link to exactly 2000 characters, then 2001: "€" takes nine characters encoded, "x" one.
  const sized = (total) => {
    const palette = { name: 'P', colors: Array.from({ length: 10 }, (_, i) => c(`N${i}`, '#112233')) };
    let spare = total - encodePaletteLink(palette).length;
    for (const colour of palette.colors) {
      while (spare >= 9 && colour.name.length < 40) { colour.name += '€'; spare -= 9; }
    }
    for (const colour of palette.colors) {
      while (spare > 0 && colour.name.length < 40) { colour.name += 'x'; spare -= 1; }
    }
    assert.equal(spare, 0);
    return palette;
  };
  const full = encodePaletteLink(sized(2000));
  assert.equal(full.length, 2000);
  assert.equal(parseImportLink(`corvella://import#${full.split('#')[1]}`).colors.length, 10);
  const tooLong = errorOf(() => encodePaletteLink(sized(2001)));
  assert.equal(tooLong.reason, 'too long');
  assert.equal(linkErrorText(tooLong), "Couldn't make a link for this palette");
  assert.equal(linkErrorText(new Error('x')), "Couldn't make a link for this palette");
});

function errorOf(fn) {
  try { fn(); } catch (error) { return error; }
  throw new Error('expected a failure');
}

test('a link reads back as the palette it was made from, or is not made', () => {
  // A colour named "|x" would come back as a group start named x: refused, not shared changed.
  assert.equal(linkErrorText(errorOf(() => encodePaletteLink({ name: 'P', colors: [c('|x', '#112233')] }))), "Couldn't make a link for this palette");
  assert.equal(errorOf(() => encodePaletteLink({ name: 'P', colors: [c('|', '#112233')] })).name, 'PaletteLinkError');
  // Bars elsewhere, separators and surrogate pairs survive the round trip.
  const tricky = { name: 'a;b,c:d|e 🎨', colors: [c('x|y', '#aabbcc'), c('🎨,:;', '#112233', { dividerBefore: true, dividerLabel: '|lab|' })] };
  const back = decodePaletteLink(encodePaletteLink(tricky));
  assert.equal(back.name, tricky.name);
  assert.deepEqual(back.colors.map((x) => [x.name, x.hex, x.dividerLabel]), [['x|y', '#AABBCC', ''], ['🎨,:;', '#112233', '|lab|']]);
  // A label on a colour that starts no group is not carried.
  assert.equal(decodePaletteLink(encodePaletteLink({ name: 'P', colors: [c('A', '#112233', { dividerLabel: 'L' })] })).colors[0].dividerLabel, '');
  // A lone surrogate cannot be written as a link.
  assert.equal(linkErrorText(errorOf(() => encodePaletteLink({ name: 'P\ud800', colors: [c('A', '#112233')] }))), "Couldn't make a link for this palette");
  // 60 units of surrogate pairs are 30 characters: within the limit.
  assert.ok(encodePaletteLink({ name: '🎨'.repeat(30), colors: [c('A', '#112233')] }));
});

test('only corvella import links are accepted by the bar', () => {
  const payload = '1;P;A:112233';
  for (const text of [`corvella://import#${payload}`, `corvella://import/#${payload}`, `CORVELLA://IMPORT#${payload}`]) {
    assert.equal(parseImportLink(text)?.name, 'P', text);
  }
  for (const text of [`corvella://import?x#${payload}`, `${paletteLinkBase}${payload}`, 'corvella://import#1;P', null, 42]) {
    assert.equal(parseImportLink(text), null, String(text));
  }
  assert.deepEqual([colorCountText(1), colorCountText(0), colorCountText(7)], ['1 color', '0 colors', '7 colors']);
});
