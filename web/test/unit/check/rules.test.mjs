import { test } from 'node:test';
import assert from 'node:assert/strict';
import { contrastRatio, findLookAlikePairs } from '../../../src/colour/index.js';
import {
  readingRole, lightestBackground, lookAlikeMatters, findNearDuplicatePairs, findPaletteIssues, checkVerdict,
  noDarkColorNotes, accentNotes, visionPhrase, textColors, backgroundColors, checkedVisions,
} from '../../../src/check/index.js';

const palette = (...entries) => entries.map(([name, hex, locked], k) => ({
  id: `c${k}`, name, hex, isLocked: Boolean(locked), isAutoNamed: false,
}));

test('reading roles follow HSL lightness, an unreadable colour reads as text', () => {
  const cases = [
    ['#660000', 'text'], ['#666666', 'accent'], ['#999999', 'background'], ['#6666FF', 'background'],
    ['#3333FF', 'background'], ['#3333CC', 'accent'], ['zz', 'text'], ['', 'text'], ['#FFF', 'background'],
  ];
  for (const [hex, role] of cases) assert.equal(readingRole({ hex }), role, hex);
});

test('lightest background is the lightest light colour, the first on a tie', () => {
  const p = palette(['Ink', '#111111'], ['Sky', '#6666FF'], ['Snow', '#FFFFFF'], ['Paper', '#FFFFFF']);
  assert.equal(lightestBackground(p).name, 'Snow');
  assert.equal(lightestBackground(palette(['Ink', '#111111'])), undefined);
});

test('look-alikes only matter when the pair is not two light, two very dark or two greys', () => {
  const cases = [
    ['#FFFFFF', '#FFAAAA', false], ['#100000', '#000010', false], ['#555555', '#5A5050', false],
    ['#5CAD6B', '#CF6B63', true], ['zz', '#FFFFFF', true], ['#FF0000', '#FFFFFF', true],
  ];
  for (const [a, b, matters] of cases) assert.equal(lookAlikeMatters({ hex: a }, { hex: b }), matters, `${a} ${b}`);
});

test('near duplicates: summed channel difference below 15, malformed hexes skipped', () => {
  const cases = [
    [['#FF0000', '#FE0000'], [[0, 1]]],
    [['#FFFFFF', '#FFFFF0'], []],
    [['#111111', '#141414', '#151515'], [[0, 1], [0, 2], [1, 2]]],
    [['#abc', '#AABBCC'], []],
    [['#12345G', '#12345F'], []],
    [['FF0000', '#FF0001'], [[0, 1]]],
  ];
  for (const [hexes, pairs] of cases) {
    assert.deepEqual(findNearDuplicatePairs(hexes.map((hex) => ({ hex }))), pairs, hexes.join(' '));
  }
});

test('issues of the worked palettes, in their fixed order', () => {
  const cases = [
    { p: palette(['Wine', '#660000'], ['Sky', '#6666FF']),
      want: [['read-c0', 'readability', 'lowContrast', 'Wine only works for headings on Sky.', true]] },
    { p: palette(['Wine', '#660000', true], ['Sky', '#6666FF']),
      want: [['read-c0', 'readability', 'lowContrast', 'Wine only works for headings on Sky.', false]] },
    { p: palette(['Brick', '#B30000'], ['Sky', '#6666FF']),
      want: [['read-c0', 'readability', 'poor', 'Brick is hard to read on Sky.', true]] },
    { p: palette(['Brick', '#B30000'], ['Sky', '#6666FF'], ['White', '#FFFFFF']), want: [] },
    { p: palette(['Red', '#FF0000'], ['Red 2', '#FE0000']),
      want: [['dupe-c0-c1', 'nearDuplicate', undefined, 'Red and Red 2 are almost the same color.', false]] },
    { p: palette(['Ink', '#111111'], ['Ink 2', '#141414']),
      want: [['dupe-c0-c1', 'nearDuplicate', undefined, 'Ink and Ink 2 are almost the same color.', false]] },
    { p: palette(['White', '#FFFFFF'], ['Ivory', '#FFFFF0']), want: [] },
    { p: palette(['A', '#5CAD6B'], ['B', '#CF6B63']),
      want: [['look-c0-c1', 'lookAlike', 'deuteranopia', 'A and B look the same to red\u2011green vision.', false]] },
    { p: palette(['Ink', '#111111'], ['Coal', '#222222']), want: [] },
    { p: [], want: [] },
    { p: palette(['Only', '#FF5733']), want: [] },
  ];
  for (const { p, want } of cases) {
    const got = findPaletteIssues(p).map((i) => [i.id, i.kind.type, i.kind.level ?? i.kind.simulation, i.text, i.canFix]);
    assert.deepEqual(got, want, p.map((c) => c.hex).join(' '));
    assert.equal(checkVerdict(p), want.length ? 'needs' : 'clear');
  }
});

test('readability level uses the best light colour, the sentence names the lightest', () => {
  // Amber reads as a heading on Butter (≈ 3.96:1) but barely on the lighter Mist (≈ 1.68:1).
  const [issue] = findPaletteIssues(palette(['Mist', '#9999FF'], ['Amber', '#A87000'], ['Butter', '#FFFF66']));
  assert.equal(issue.kind.level, 'lowContrast');
  assert.equal(issue.other.name, 'Mist');
  assert.equal(issue.text, 'Amber only works for headings on Mist.');
  const [alone] = findPaletteIssues(palette(['Mist', '#9999FF'], ['Amber', '#A87000']));
  assert.equal(alone.kind.level, 'poor');
  // A light colour can be darker than a text colour: Olive reads best on the deep Blue (≈ 3.06:1),
  // hardly on Lilac (≈ 1.12:1), though Lilac is the one the sentence names.
  const [olive] = findPaletteIssues(palette(['Olive', '#B3B300'], ['Lilac', '#B0B0FF'], ['Blue', '#3333FF']));
  assert.equal(olive.kind.level, 'lowContrast');
  assert.equal(olive.text, 'Olive only works for headings on Lilac.');
});

test('a pair is reported once: near duplicates before look-alikes, the first simulation wins', () => {
  const p = palette(['A', '#5CAD6B'], ['B', '#CF6B63'], ['C', '#5CAD6C']);
  const ids = findPaletteIssues(p).map((i) => i.id);
  assert.equal(new Set(ids).size, ids.length);
  assert.ok(ids.includes('dupe-c0-c2'));
  assert.ok(!ids.includes('look-c0-c2'));
  const kinds = findPaletteIssues(p).map((i) => i.kind.type);
  assert.deepEqual(kinds, [...kinds].sort((a, b) => ['readability', 'nearDuplicate', 'lookAlike'].indexOf(a)
    - ['readability', 'nearDuplicate', 'lookAlike'].indexOf(b)));
});

test('two text colours and no light colour: nothing to read on, so no readability issue', () => {
  assert.deepEqual(findPaletteIssues(palette(['Ink', '#111111'], ['Navy', '#000080'])), []);
});

test('advice notes: no dark colour, and accents against the light colours', () => {
  const noDark = 'No dark color to read as text. Add one so words have something readable to sit on.';
  assert.deepEqual(noDarkColorNotes([]), []);
  assert.deepEqual(noDarkColorNotes(palette(['Snow', '#FFFFFF'])), [noDark]);
  assert.deepEqual(noDarkColorNotes(palette(['Snow', '#FFFFFF'], ['Sun', '#FFD700'])), [noDark]);
  assert.deepEqual(noDarkColorNotes(palette(['Snow', '#FFFFFF'], ['Ink', '#111111'])), []);

  const cases = [
    [palette(['Ink', '#111111'], ['Mid', '#808080']), []],
    [palette(['Snow', '#FFFFFF'], ['Lime', '#33CC33'], ['Pink', '#E6399B'], ['Denim', '#4A6FA5']), [
      'Lime won\u2019t carry even a heading on your light colors. Keep it for fills and lines.',
      'Pink works for headings on your light colors, not body text.',
    ]],
  ];
  for (const [p, notes] of cases) assert.deepEqual(accentNotes(p), notes, p.map((c) => c.hex).join(' '));
});

test('vision phrases use a non-breaking hyphen', () => {
  assert.equal(visionPhrase('tritanopia'), 'blue\u2011yellow vision');
  assert.equal(visionPhrase('deuteranopia'), 'red\u2011green vision');
  assert.equal(visionPhrase('protanopia'), 'red\u2011green vision');
});

/** The palette's issues worked out plainly: every colour and pair read afresh, as the rules say. */
function plainIssues(list) {
  const hex = (c) => (typeof c === 'string' ? c : c && typeof c.hex === 'string' ? c.hex : '');
  const key = (a, b) => `${a && a.id}-${b && b.id}`;
  const issues = [];
  const backs = backgroundColors(list);
  if (backs.length > 0) {
    const lightest = lightestBackground(list);
    for (const t of textColors(list)) {
      const ratio = Math.max(0, ...backs.map((b) => contrastRatio(hex(t), hex(b))));
      if (ratio >= 4.5) continue;
      const poor = ratio < 3;
      issues.push({ id: `read-${t.id}`, kind: { type: 'readability', level: poor ? 'poor' : 'lowContrast' }, color: t,
        other: lightest, canFix: !t.isLocked,
        text: poor ? `${t.name} is hard to read on ${lightest.name}.` : `${t.name} only works for headings on ${lightest.name}.` });
    }
  }
  const seen = new Set();
  for (const [i, j] of findNearDuplicatePairs(list)) {
    seen.add(key(list[i], list[j]));
    issues.push({ id: `dupe-${key(list[i], list[j])}`, kind: { type: 'nearDuplicate' }, color: list[i], other: list[j],
      canFix: false, text: `${list[i].name} and ${list[j].name} are almost the same color.` });
  }
  for (const sim of list.length > 1 ? checkedVisions : []) {
    for (const [i, j] of findLookAlikePairs(list, sim, 30)) {
      if (seen.has(key(list[i], list[j])) || !lookAlikeMatters(list[i], list[j])) continue;
      seen.add(key(list[i], list[j]));
      issues.push({ id: `look-${key(list[i], list[j])}`, kind: { type: 'lookAlike', simulation: sim }, color: list[i],
        other: list[j], canFix: false, text: `${list[i].name} and ${list[j].name} look the same to ${visionPhrase(sim)}.` });
    }
  }
  return issues;
}

test('the palette check agrees with the plain working-out on random palettes', () => {
  let s = 3;
  const rnd = () => (s = (s * 1103515245 + 12345) % 2147483648) / 2147483648;
  const odd = ['', 'zz', '#abc', ' #ABCDEF', '#12345G', 'abcdef', 'AB#CDEF', '#FFF', undefined, 7];
  let compared = 0;
  for (let n = 0; n < 400; n++) {
    const size = n % 70;
    const p = Array.from({ length: size }, (_, k) => ({
      // Now and then two colours share an id, which merges their pairs' ids.
      id: rnd() < 0.03 ? 'same' : `c${k}`,
      name: `N${k}`,
      hex: rnd() < 0.05 ? odd[Math.floor(rnd() * odd.length)]
        : `#${Math.floor(rnd() * 0x1000000).toString(16).padStart(6, '0').toUpperCase()}`,
      isLocked: rnd() < 0.1,
    }));
    const want = plainIssues(p);
    const got = findPaletteIssues(p);
    assert.equal(got.length, want.length, p.map((c) => c.hex).join(' '));
    got.forEach((issue, k) => {
      assert.deepEqual(issue, want[k], `${p.map((c) => c.hex).join(' ')} ${issue.id}`);
      assert.equal(issue.color, want[k].color);
      assert.equal(issue.other, want[k].other);
    });
    compared += got.length;
  }
  assert.ok(compared > 5000, `only ${compared} issues compared`);
});

test('a palette checked again gives its issues again, and a colour changed in place counts as a change', () => {
  const p = palette(['A', '#5CAD6B'], ['B', '#CF6B63'], ['Ink', '#111111']);
  const first = findPaletteIssues(p);
  first.pop();
  assert.deepEqual(findPaletteIssues(p).map((i) => i.id), ['look-c0-c1']);
  const copy = p.map((c) => ({ ...c }));
  assert.equal(findPaletteIssues(copy)[0].color, copy[0]);
  p[1].hex = '#5CAD6C';
  assert.deepEqual(findPaletteIssues(p).map((i) => i.id), ['dupe-c0-c1']);
  p[1].name = 'Moss';
  assert.equal(findPaletteIssues(p)[0].text, 'A and Moss are almost the same color.');
});
