// One-step fixes: what a fix changes, the smallest look-alike move, a fix's cost, and the row and receipt texts.
import {
  hexToHSL, hslToHex, contrastRatio, relativeLuminance, fixContrastByAdjustingLightness, simulateVision,
  rgbDistance, hexToUnitRgb, unitRgbDistance,
} from '../colour/index.js';
import {
  checkThresholds, checkedVisions, lookAlikeDistance, findPaletteIssues, visionPhrase, hexOf,
  roleForLightness, nearDuplicateChannels, channelsNearlySame, lookAlikeMattersHsl, pairKey,
} from './rules.js';

export const lockedColorNote = "Fix won't change a locked color, so adjust one by hand.";

export function minSimulatedDistance(a, b) {
  let min = Infinity;
  for (const mode of checkedVisions) {
    min = Math.min(min, rgbDistance(simulateVision(hexOf(a), mode), simulateVision(hexOf(b), mode)));
  }
  return min;
}

export function moveDarkens(move) {
  return Boolean(move) && move.lightnessChange < 0;
}

export function movePercent(move) {
  return Math.round(Math.abs(move.lightnessChange) * 100);
}

export function fixTargetId(issue) {
  if (!issue) return undefined;
  if (issue.move) return issue.move.colorID;
  return issue.color ? issue.color.id : undefined;
}

/** What the move search needs of one colour, read once so that trial colours are judged quickly. */
function describe(color) {
  const hex = hexOf(color);
  const hsl = hexToHSL(hex) || null;
  return {
    color,
    hex,
    hsl,
    role: roleForLightness(hsl ? hsl.l : 0),
    channels: nearDuplicateChannels(hex),
    luminance: relativeLuminance(hex),
    sims: simulatedChannels(hex),
  };
}

function simulatedChannels(hex) {
  return checkedVisions.map((mode) => hexToUnitRgb(simulateVision(hex, mode)));
}

// The engine's contrast formula on luminances read once (see contrastRatio).
function luminanceRatio(la, lb) {
  if (la === null || lb === null) return 1;
  return la > lb ? (la + 0.05) / (lb + 0.05) : (lb + 0.05) / (la + 0.05);
}

function minTrialDistance(sims, partner) {
  let min = Infinity;
  for (let m = 0; m < checkedVisions.length; m++) min = Math.min(min, unitRgbDistance(sims[m], partner.sims[m]));
  return min;
}

/**
 * The search over one palette: its colours read once, its current issues (which must be those
 * `findPaletteIssues` gives for exactly these colours), and per candidate colour
 * the best contrast each other text colour has without that candidate and which of its pairs are
 * already known issues.
 */
function searchContext(colors, baseIssues) {
  const issues = baseIssues || findPaletteIssues(colors);
  return {
    entries: colors.map((c) => describe(c)),
    baseIssues: issues,
    existing: new Set(issues.map((i) => i.id)),
    bestWithout: new Map(),
    knownPairs: new Map(),
    knownFor: null,
    trials: new Map(),
  };
}

/** For the colour at `index`: per other colour, whether its near-duplicate and look-alike ids are known. */
function knownPairIds(ctx, index, existing) {
  if (ctx.knownFor !== existing) {
    ctx.knownPairs = new Map();
    ctx.knownFor = existing;
  }
  let known = ctx.knownPairs.get(index);
  if (known) return known;
  const { entries } = ctx;
  const changed = entries[index].color;
  known = entries.map((other, k) => {
    if (k === index) return null;
    const key = k < index ? pairKey(other.color, changed) : pairKey(changed, other.color);
    return { dupe: existing.has(`dupe-${key}`), look: existing.has(`look-${key}`) };
  });
  ctx.knownPairs.set(index, known);
  return known;
}

function bestRatiosWithout(ctx, index) {
  let best = ctx.bestWithout.get(index);
  if (best) return best;
  const { entries } = ctx;
  best = entries.map((e, k) => {
    if (e.role !== 'text' || k === index) return 0;
    let r = 0;
    for (let j = 0; j < entries.length; j++) {
      if (j !== index && entries[j].role === 'background') r = Math.max(r, luminanceRatio(e.luminance, entries[j].luminance));
    }
    return r;
  });
  ctx.bestWithout.set(index, best);
  return best;
}

/**
 * Whether the palette with `trial` in place of the colour at `index` has an issue whose id is not in
 * `existing`. Only issues that can involve the changed colour are worked out again; every other one
 * is as in the current palette, so `stale` (current issues outside `existing`) settles them.
 */
function trialBringsNewIssue(ctx, index, trial, existing, stale) {
  const { entries } = ctx;
  const id = entries[index].color.id;
  const changed = entries[index];
  const touchesBackgrounds = changed.role === 'background' || trial.role === 'background';

  for (const issue of stale) {
    const affected = issue.kind.type === 'readability'
      ? touchesBackgrounds || issue.color.id === id
      : issue.color.id === id || issue.other.id === id;
    if (!affected) return true;
  }

  let anyBackground = trial.role === 'background';
  for (let k = 0; k < entries.length && !anyBackground; k++) anyBackground = k !== index && entries[k].role === 'background';
  if (anyBackground) {
    if (trial.role === 'text' && !existing.has(`read-${id}`)) {
      let r = 0;
      for (let k = 0; k < entries.length; k++) {
        if (k !== index && entries[k].role === 'background') r = Math.max(r, luminanceRatio(trial.luminance, entries[k].luminance));
      }
      if (r < checkThresholds.bodyText) return true;
    }
    if (touchesBackgrounds) {
      const without = bestRatiosWithout(ctx, index);
      for (let k = 0; k < entries.length; k++) {
        if (k === index || entries[k].role !== 'text' || existing.has(`read-${entries[k].color.id}`)) continue;
        let r = without[k];
        if (trial.role === 'background') r = Math.max(r, luminanceRatio(entries[k].luminance, trial.luminance));
        if (r < checkThresholds.bodyText) return true;
      }
    }
  }

  const known = knownPairIds(ctx, index, existing);
  for (let k = 0; k < entries.length; k++) {
    if (k === index) continue;
    const other = entries[k];
    if (channelsNearlySame(trial.channels, other.channels)) {
      if (!known[k].dupe) return true;
      continue;
    }
    if (known[k].look || !lookAlikeMattersHsl(trial.hsl, other.hsl)) continue;
    for (let m = 0; m < checkedVisions.length; m++) {
      if (unitRgbDistance(trial.sims[m], other.sims[m]) < lookAlikeDistance) return true;
    }
  }
  return false;
}

export function findLookAlikeMove(issue, colors, issues, context) {
  if (!issue || !issue.kind || issue.kind.type !== 'lookAlike') return undefined;
  const list = colors || [];
  const ctx = context || searchContext(list);
  const existing = issues && issues !== ctx.baseIssues ? new Set(issues.map((i) => i.id)) : ctx.existing;
  const stale = ctx.baseIssues.filter((i) => !existing.has(i.id));
  const t = checkThresholds;
  let best;
  for (const [candidate, partner] of [[issue.color, issue.other], [issue.other, issue.color]]) {
    if (!candidate || !partner) continue;
    const index = list.findIndex((c) => c.id === candidate.id);
    const partnerIndex = list.findIndex((c) => c.id === partner.id);
    if (index < 0 || partnerIndex < 0) continue;
    const current = list[index];
    if (current.isLocked || candidate.isLocked) continue;
    const { hsl } = ctx.entries[index];
    if (!hsl) continue;
    const partnerEntry = ctx.entries[partnerIndex];
    for (const sign of [-1, 1]) {
      for (let n = 1; n <= t.lookAlikeMaxSteps; n++) {
        if (best && n >= best.steps) break;
        const l = hsl.l + sign * n * t.lookAlikeStep;
        if (l <= 0.03 || l >= 0.97) break;
        const trialHex = hslToHex(hsl.h, hsl.s, l);
        // A colour in several look-alike pairs meets the same trial colours again: read each once.
        let trial = ctx.trials.get(trialHex);
        if (!trial) {
          trial = describe(trialHex);
          ctx.trials.set(trialHex, trial);
        }
        if (minTrialDistance(trial.sims, partnerEntry) < t.lookAlikeApart) continue;
        if (trialBringsNewIssue(ctx, index, trial, existing, stale)) continue;
        best = {
          steps: n,
          move: {
            colorID: current.id,
            name: current.name,
            fromHex: hexOf(current),
            toHex: trialHex,
            lightnessChange: l - hsl.l,
          },
        };
        break;
      }
    }
  }
  return best ? best.move : undefined;
}

/** A readability fix's new colour, or undefined when no lightness reaches body-text contrast. */
export function readabilityFixHex(issue) {
  if (!issue || !issue.color || !issue.other) return undefined;
  return fixContrastByAdjustingLightness(hexOf(issue.color), hexOf(issue.other), checkThresholds.bodyText) || undefined;
}

export function findIssuesWithFixes(colors) {
  const list = colors || [];
  const issues = findPaletteIssues(list);
  let ctx;
  return issues.map((issue) => {
    if (issue.kind.type === 'lookAlike') {
      ctx = ctx || searchContext(list, issues);
      const move = findLookAlikeMove(issue, list, issues, ctx);
      return { ...issue, move, canFix: Boolean(move) };
    }
    if (issue.kind.type === 'readability' && issue.canFix && !readabilityFixHex(issue)) {
      // No lightness of this colour reads on the lightest background: offer no Fix that would do nothing.
      return { ...issue, canFix: false };
    }
    return issue;
  });
}

export function applyIssueFix(issue, colors) {
  const list = colors || [];
  if (!issue || !issue.canFix) return list;
  let hex;
  if (issue.kind.type === 'lookAlike') hex = issue.move && issue.move.toHex;
  else if (issue.kind.type === 'readability') hex = readabilityFixHex(issue);
  if (!hex) return list;
  const target = fixTargetId(issue);
  const index = list.findIndex((c) => c.id === target);
  if (index < 0 || list[index].isLocked) return list;
  return list.map((c, k) => (k === index ? { ...c, hex } : c));
}

export function fixCostText(issue, before, after) {
  const target = fixTargetId(issue);
  const old = new Set(findPaletteIssues(before).map((i) => i.id));
  for (const next of findPaletteIssues(after)) {
    if (next.kind.type !== 'lookAlike' || old.has(next.id)) continue;
    if (next.color.id !== target && next.other.id !== target) continue;
    const partner = next.color.id === target ? next.other : next.color;
    return `Now the same as ${partner.name} to ${visionPhrase(next.kind.simulation)}.`;
  }
  return undefined;
}

export function lookAlikeSubline(issue, paletteLocked) {
  let ending;
  if (paletteLocked) ending = 'Unlock the palette to fix.';
  else if (issue.move) ending = `Fix ${moveDarkens(issue.move) ? 'darkens' : 'lightens'} ${issue.move.name} a little.`;
  else if ((issue.color && issue.color.isLocked) || (issue.other && issue.other.isLocked)) ending = lockedColorNote;
  else ending = 'Any change would cause another problem, so make one lighter or darker by hand.';
  return `Shown as they see them. ${ending}`;
}

export function formatRatio(r) {
  return (Math.round(r * 10) / 10).toFixed(1);
}

export function ratioVerdictText(r) {
  const verdict = r >= checkThresholds.bodyText ? 'readable' : r >= checkThresholds.headings ? 'OK for headings' : 'hard to read';
  return `${formatRatio(r)}:1 ${verdict}`;
}

export function readabilitySubline(issue, inDetails) {
  if (issue.color && issue.color.isLocked) return lockedColorNote;
  if (inDetails) return ratioVerdictText(contrastRatio(hexOf(issue.color), hexOf(issue.other)));
  return undefined;
}

export function nearDuplicateSubline(issue, inDetails) {
  return inDetails ? `${hexOf(issue.color)} \u00b7 ${hexOf(issue.other)}` : undefined;
}

/** The sub line under an issue row, by kind. */
export function issueSubline(issue, { locked = false, inDetails = false } = {}) {
  switch (issue.kind.type) {
    case 'lookAlike': return lookAlikeSubline(issue, locked);
    case 'readability': return readabilitySubline(issue, inDetails);
    case 'nearDuplicate': return nearDuplicateSubline(issue, inDetails);
    default: return undefined;
  }
}

export function lookDifferentText(a, b) {
  return `${a} and ${b} look different now.`;
}

export function moveReceiptText(move) {
  return `${move.name} is ${movePercent(move)}% ${moveDarkens(move) ? 'darker' : 'lighter'}, same hue.`;
}

export function fixButtonLabel(issue) {
  if (issue && issue.move) return `Fix: ${moveDarkens(issue.move) ? 'darken' : 'lighten'} ${issue.move.name}`;
  return 'Fix';
}
