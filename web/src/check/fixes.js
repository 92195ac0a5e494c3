// One-step fixes: what a fix changes, the smallest look-alike move, a fix's cost, and the row and receipt texts.
import {
  hexToHSL, hslToHex, contrastRatio, fixContrastByAdjustingLightness, simulateVision, rgbDistance,
} from '../colour/index.js';
import {
  checkThresholds, checkedVisions, lookAlikeDistance, findPaletteIssues, visionPhrase, hexOf,
  roleForLightness, readingLightness, nearDuplicateChannels, channelsNearlySame, lookAlikeMatters,
  bestRatio, pairKey,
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

/** What the check knows of one colour, computed once so that trial colours can be judged quickly. */
function describe(color) {
  const hex = hexOf(color);
  const l = readingLightness(hex);
  return {
    color,
    hex,
    role: roleForLightness(l),
    channels: nearDuplicateChannels(hex),
    sims: checkedVisions.map((mode) => simulateVision(hex, mode)),
  };
}

/**
 * Whether putting `trialHex` in place of the colour at `index` gives the palette an issue whose id is
 * not in `existing`. Only issues that can involve the changed colour are recomputed; the rest are the
 * palette's current issues (`baseIssues`).
 */
function trialBringsNewIssue(ctx, index, trialHex, existing) {
  const { entries, baseIssues } = ctx;
  const changed = entries[index];
  const trial = describe({ ...changed.color, hex: trialHex });
  const id = changed.color.id;
  const touchesBackgrounds = changed.role === 'background' || trial.role === 'background';

  for (const issue of baseIssues) {
    const isRead = issue.kind.type === 'readability';
    const affected = isRead
      ? touchesBackgrounds || issue.color.id === id
      : issue.color.id === id || issue.other.id === id;
    if (!affected && !existing.has(issue.id)) return true;
  }

  const roleAt = (k) => (k === index ? trial.role : entries[k].role);
  const backgrounds = [];
  for (let k = 0; k < entries.length; k++) {
    if (roleAt(k) === 'background') backgrounds.push(k === index ? trial.hex : entries[k].hex);
  }
  if (backgrounds.length > 0) {
    for (let k = 0; k < entries.length; k++) {
      if (roleAt(k) !== 'text') continue;
      if (!touchesBackgrounds && k !== index) continue;
      const readId = `read-${entries[k].color.id}`;
      if (existing.has(readId)) continue;
      const hex = k === index ? trial.hex : entries[k].hex;
      if (bestRatio(hex, backgrounds) < checkThresholds.bodyText) return true;
    }
  }

  for (let k = 0; k < entries.length; k++) {
    if (k === index) continue;
    const other = entries[k];
    const key = k < index ? pairKey(other.color, changed.color) : pairKey(changed.color, other.color);
    if (channelsNearlySame(trial.channels, other.channels)) {
      if (!existing.has(`dupe-${key}`)) return true;
      continue;
    }
    if (existing.has(`look-${key}`) || !lookAlikeMatters(trial.hex, other.hex)) continue;
    for (let m = 0; m < checkedVisions.length; m++) {
      if (rgbDistance(trial.sims[m], other.sims[m]) < lookAlikeDistance) return true;
    }
  }
  return false;
}

function searchContext(colors) {
  return { entries: colors.map(describe), baseIssues: findPaletteIssues(colors) };
}

export function findLookAlikeMove(issue, colors, issues, context) {
  if (!issue || !issue.kind || issue.kind.type !== 'lookAlike') return undefined;
  const list = colors || [];
  const existing = new Set((issues || findPaletteIssues(list)).map((i) => i.id));
  const ctx = context || searchContext(list);
  const t = checkThresholds;
  let best;
  for (const [candidate, partner] of [[issue.color, issue.other], [issue.other, issue.color]]) {
    if (!candidate) continue;
    const index = list.findIndex((c) => c.id === candidate.id);
    if (index < 0) continue;
    const current = list[index];
    if (current.isLocked || candidate.isLocked) continue;
    const hsl = hexToHSL(hexOf(current));
    if (!hsl) continue;
    const partnerIndex = partner ? list.findIndex((c) => c.id === partner.id) : -1;
    const partnerHex = partnerIndex >= 0 ? hexOf(list[partnerIndex]) : hexOf(partner);
    for (const sign of [-1, 1]) {
      for (let n = 1; n <= t.lookAlikeMaxSteps; n++) {
        if (best && n >= best.steps) break;
        const l = hsl.l + sign * n * t.lookAlikeStep;
        if (l <= 0.03 || l >= 0.97) break;
        const trialHex = hslToHex(hsl.h, hsl.s, l);
        if (minSimulatedDistance(trialHex, partnerHex) < t.lookAlikeApart) continue;
        if (trialBringsNewIssue(ctx, index, trialHex, existing)) continue;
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
      ctx = ctx || { entries: list.map(describe), baseIssues: issues };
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
