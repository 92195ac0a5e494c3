import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  hexToHSL, hslToHex, simulateVision, simulateVisionBytes, relativeLuminance, relativeLuminanceOfBytes,
} from '../../../src/colour/index.js';
import {
  findPaletteIssues, findIssuesWithFixes, findLookAlikeMove, applyIssueFix, fixCostText, fixTargetId,
  minSimulatedDistance, lookAlikeSubline, readabilitySubline, nearDuplicateSubline, ratioVerdictText,
  lookDifferentText, moveReceiptText, fixButtonLabel, lockedColorNote, movePercent,
} from '../../../src/check/index.js';

const palette = (...entries) => entries.map(([name, hex, locked], k) => ({
  id: `c${k}`, name, hex, isLocked: Boolean(locked), isAutoNamed: true,
}));

/** A repeatable stream of random palettes. */
function randomPalettes(seed, count, size) {
  let s = seed;
  const rnd = () => (s = (s * 1103515245 + 12345) % 2147483648) / 2147483648;
  const hex = () => `#${[0, 0, 0].map(() => Math.floor(rnd() * 256).toString(16).padStart(2, '0')).join('').toUpperCase()}`;
  return Array.from({ length: count }, (_, n) => Array.from({ length: size(n) }, (_, k) => ({
    id: `p${n}c${k}`, name: `N${k}`, hex: hex(), isLocked: rnd() < 0.1, isAutoNamed: true,
  })));
}

test('look-alike moves of the worked pair: the smallest lightness change wins, locked colours stay', () => {
  const cases = [
    { locks: [false, false], want: { colorID: 'c1', toHex: '#C44A40', percent: 9, darker: true },
      sub: 'Shown as they see them. Fix darkens B a little.', receipt: 'B is 9% darker, same hue.', label: 'Fix: darken B' },
    { locks: [false, true], want: { colorID: 'c0', toHex: '#81C08D', percent: 11, darker: false },
      sub: 'Shown as they see them. Fix lightens A a little.', receipt: 'A is 11% lighter, same hue.', label: 'Fix: lighten A' },
    { locks: [true, true], want: undefined, sub: `Shown as they see them. ${lockedColorNote}`, label: 'Fix' },
  ];
  for (const { locks, want, sub, receipt, label } of cases) {
    const p = palette(['A', '#5CAD6B', locks[0]], ['B', '#CF6B63', locks[1]]);
    const [issue] = findIssuesWithFixes(p);
    assert.equal(issue.canFix, Boolean(want));
    assert.equal(lookAlikeSubline(issue, false), sub);
    assert.equal(lookAlikeSubline(issue, true), 'Shown as they see them. Unlock the palette to fix.');
    assert.equal(fixButtonLabel(issue), label);
    if (!want) {
      assert.equal(issue.move, undefined);
      assert.equal(applyIssueFix(issue, p), p);
      continue;
    }
    assert.equal(issue.move.colorID, want.colorID);
    assert.equal(issue.move.toHex, want.toHex);
    assert.equal(movePercent(issue.move), want.percent);
    assert.equal(issue.move.lightnessChange < 0, want.darker);
    assert.equal(moveReceiptText(issue.move), receipt);
    assert.equal(fixTargetId(issue), want.colorID);
    const after = applyIssueFix(issue, p);
    assert.equal(after.find((c) => c.id === want.colorID).hex, want.toHex);
    assert.ok(minSimulatedDistance(after[0], after[1]) >= 60);
    assert.deepEqual(findPaletteIssues(after), []);
    assert.equal(fixCostText(issue, p, after), undefined);
  }
});

test('look-alike sub line endings, in their order of precedence', () => {
  const move = { colorID: 'b', name: 'B', lightnessChange: -0.09 };
  const issue = (m, lockA, lockB) => ({ move: m, color: { isLocked: lockA }, other: { isLocked: lockB } });
  const cases = [
    [issue(move, true, true), true, 'Unlock the palette to fix.'],
    [issue(move, false, false), false, 'Fix darkens B a little.'],
    [issue({ ...move, lightnessChange: 0.02 }, false, true), false, 'Fix lightens B a little.'],
    [issue(undefined, false, true), false, lockedColorNote],
    [issue(undefined, false, false), false, 'Any change would cause another problem, so make one lighter or darker by hand.'],
  ];
  for (const [i, locked, ending] of cases) assert.equal(lookAlikeSubline(i, locked), `Shown as they see them. ${ending}`);
});

test('readability fixes: Wine on Sky, a locked text colour, and one no lightness can save', () => {
  const p = palette(['Wine', '#660000'], ['Sky', '#6666FF']);
  const [issue] = findIssuesWithFixes(p);
  const after = applyIssueFix(issue, p);
  assert.equal(after[0].hex, '#280000');
  assert.deepEqual(after[1], p[1]);
  assert.equal(p[0].hex, '#660000', 'the given list is not changed');
  assert.deepEqual(findPaletteIssues(after), []);
  assert.equal(readabilitySubline(issue, false), undefined);
  assert.equal(readabilitySubline(issue, true), '3.1:1 OK for headings');

  const locked = palette(['Wine', '#660000', true], ['Sky', '#6666FF']);
  const [lockedIssue] = findIssuesWithFixes(locked);
  assert.equal(lockedIssue.canFix, false);
  assert.equal(readabilitySubline(lockedIssue, true), lockedColorNote);
  assert.equal(applyIssueFix({ ...lockedIssue, canFix: true }, locked), locked, 'a locked target never changes');

  // Against #3333FF even black reaches only about 3.06:1: no Fix is offered for a press that would do nothing.
  const hopeless = palette(['Ink', '#222222'], ['Blue', '#3333FF']);
  assert.equal(findPaletteIssues(hopeless)[0].canFix, true);
  const [noFix] = findIssuesWithFixes(hopeless);
  assert.equal(noFix.canFix, false);
  assert.equal(applyIssueFix(noFix, hopeless), hopeless);
});

test('a readability fix that makes a new look-alike states its cost', () => {
  const p = palette(['Blush', '#F4A8AE'], ['Jade', '#0F9975'], ['Indigo', '#3021A3']);
  const issue = findIssuesWithFixes(p).find((i) => i.id === 'read-c1');
  const after = applyIssueFix(issue, p);
  assert.equal(after[1].hex, '#095743');
  assert.equal(fixCostText(issue, p, after), 'Now the same as Indigo to blue\u2011yellow vision.');
});

test('row and receipt texts', () => {
  const cases = [
    [ratioVerdictText(4.5), '4.5:1 readable'],
    [ratioVerdictText(2.96), '3.0:1 hard to read'],
    [ratioVerdictText(4.46), '4.5:1 OK for headings'],
    [ratioVerdictText(21), '21.0:1 readable'],
    [lookDifferentText('A', 'B'), 'A and B look different now.'],
    [nearDuplicateSubline({ color: { hex: '#FF0000' }, other: { hex: '#FE0000' } }, true), '#FF0000 \u00b7 #FE0000'],
    [nearDuplicateSubline({ color: { hex: '#FF0000' }, other: { hex: '#FE0000' } }, false), undefined],
    [lockedColorNote, "Fix won't change a locked color, so adjust one by hand."],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('a direction ends at lightness 0.03 or 0.97, before its 45 steps', () => {
  // At lightness 0.035 the first darker step already reaches 0.025: no darker trial, so any move lightens.
  const dark = hslToHex(120, 1, 0.035);
  const p = [{ id: 'x', name: 'X', hex: dark }, { id: 'y', name: 'Y', hex: '#000000' }];
  const issue = { id: 'look-x-y', kind: { type: 'lookAlike', simulation: 'deuteranopia' }, color: p[0], other: p[1] };
  const move = findLookAlikeMove(issue, p, []);
  assert.ok(move);
  assert.ok(move.lightnessChange > 0);
  assert.ok(hexToHSL(move.toHex).l < 0.97);
});

/** The move search written out plainly: every trial judged against a full new check. */
function plainMove(issue, colors, issues) {
  const existing = new Set(issues.map((i) => i.id));
  let best;
  for (const [cand, partner] of [[issue.color, issue.other], [issue.other, issue.color]]) {
    const index = colors.findIndex((c) => c.id === cand.id);
    const hsl = hexToHSL(colors[index].hex);
    if (colors[index].isLocked || !hsl) continue;
    for (const sign of [-1, 1]) {
      for (let n = 1; n <= 45; n++) {
        const l = hsl.l + sign * n * 0.01;
        if (l <= 0.03 || l >= 0.97) break;
        const hex = hslToHex(hsl.h, hsl.s, l);
        const trial = colors.map((c, k) => (k === index ? { ...c, hex } : c));
        if (minSimulatedDistance(hex, colors.find((c) => c.id === partner.id).hex) < 60) continue;
        if (findPaletteIssues(trial).some((i) => !existing.has(i.id))) continue;
        if (!best || n < best.n) best = { n, colorID: cand.id, toHex: hex };
        break;
      }
    }
  }
  return best && { colorID: best.colorID, toHex: best.toHex };
}

test('the quick move search finds exactly the move a full check of every trial finds', () => {
  let compared = 0;
  for (const p of randomPalettes(11, 60, (n) => 3 + (n % 6))) {
    const issues = findPaletteIssues(p);
    for (const issue of issues.filter((i) => i.kind.type === 'lookAlike')) {
      // Against the palette's own issues, and against a list missing one of them.
      for (const known of [issues, issues.filter((i) => i !== issues[compared % issues.length])]) {
        const quick = findLookAlikeMove(issue, p, known);
        assert.deepEqual(quick && { colorID: quick.colorID, toHex: quick.toHex }, plainMove(issue, p, known),
          `${p.map((c) => c.hex).join(' ')} ${issue.id} of ${known.length}`);
      }
      compared += 1;
    }
  }
  assert.ok(compared > 20, `only ${compared} look-alike issues compared`);
});

test('the full check offers, for every look-alike, the move the plain search finds, in small and large palettes', () => {
  let compared = 0;
  // Large palettes file their colours by neighbourhood: 56 colours are past that size.
  for (const p of [...randomPalettes(21, 40, (n) => 4 + (n % 12)), ...randomPalettes(22, 3, () => 56)]) {
    const issues = findPaletteIssues(p);
    const looks = findIssuesWithFixes(p).filter((i) => i.kind.type === 'lookAlike');
    // The plain search checks the whole palette for every trial: a sample of a large palette's pairs.
    const every = p.length > 40 ? Math.ceil(looks.length / 12) : 1;
    for (const issue of looks.filter((_, k) => k % every === 0)) {
      const plain = plainMove(issue, p, issues);
      assert.deepEqual(issue.move && { colorID: issue.move.colorID, toHex: issue.move.toHex }, plain,
        `${p.map((c) => c.hex).join(' ')} ${issue.id}`);
      assert.equal(issue.canFix, Boolean(plain));
      compared += 1;
    }
  }
  assert.ok(compared > 100, `only ${compared} look-alike issues compared`);
});

test('a palette checked again with its fixes gives them again; a colour changed in place is checked afresh', () => {
  const p = palette(['A', '#5CAD6B'], ['B', '#CF6B63']);
  const first = findIssuesWithFixes(p);
  // A copy made before the move was ever read still carries it, as plain fields.
  const copy = { ...first[0] };
  assert.deepEqual(Object.keys(copy), ['id', 'kind', 'color', 'other', 'canFix', 'text', 'move']);
  assert.equal(copy.move.toHex, '#C44A40');
  assert.equal(JSON.parse(JSON.stringify(findIssuesWithFixes(p.map((c) => ({ ...c })))[0])).move.toHex, '#C44A40');
  assert.equal(first[0].move, copy.move);
  first.length = 0;
  assert.equal(findIssuesWithFixes(p)[0].move.toHex, '#C44A40');
  p[1].isLocked = true;
  assert.equal(findIssuesWithFixes(p)[0].move.toHex, '#81C08D');
});

test('trial colours read from their bytes exactly as from their hex text', () => {
  let s = 9;
  const rnd = () => (s = (s * 1103515245 + 12345) % 2147483648) / 2147483648;
  const colours = Array.from({ length: 20000 }, () => Array.from({ length: 3 }, () => Math.floor(rnd() * 256)));
  for (let v = 0; v < 256; v++) colours.push([v, v, v], [v, 255 - v, 0], [0, v, 255]);
  const hex = (bytes) => `#${bytes.map((b) => b.toString(16).padStart(2, '0').toUpperCase()).join('')}`;
  for (const bytes of colours) {
    const h = hex(bytes);
    for (const mode of ['deuteranopia', 'protanopia', 'tritanopia']) {
      assert.equal(hex(simulateVisionBytes(...bytes, mode)), simulateVision(h, mode), `${h} ${mode}`);
    }
    assert.equal(relativeLuminanceOfBytes(...bytes), relativeLuminance(h), h);
  }
  assert.equal(simulateVisionBytes(1, 2, 3, 'normal'), null);
});

test('every offered fix, applied, removes its issue and only changes its target colour', () => {
  let fixes = 0;
  for (const p of randomPalettes(5, 150, (n) => 2 + (n % 9))) {
    for (const issue of findIssuesWithFixes(p).filter((i) => i.canFix)) {
      const after = applyIssueFix(issue, p);
      const target = fixTargetId(issue);
      const label = `${p.map((c) => c.hex).join(' ')} ${issue.id}`;
      assert.notEqual(after.find((c) => c.id === target).hex, p.find((c) => c.id === target).hex, label);
      after.forEach((c, k) => { if (c.id !== target) assert.equal(c, p[k], label); });
      const next = findPaletteIssues(after).map((i) => i.id);
      assert.ok(!next.includes(issue.id), label);
      if (issue.kind.type === 'lookAlike') {
        const before = new Set(findPaletteIssues(p).map((i) => i.id));
        assert.ok(next.every((id) => before.has(id)), `a look-alike move brought a new issue: ${label}`);
      }
      fixes += 1;
    }
  }
  assert.ok(fixes > 50, `only ${fixes} fixes tried`);
});
