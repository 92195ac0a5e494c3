// Check rules: each colour's reading role, the palette's issues in their fixed order, and the advice notes.
import { hexToHSL, contrastRatio, findLookAlikePairs } from '../colour/index.js';

export const checkThresholds = Object.freeze({
  textLightness: 0.4,
  backgroundLightness: 0.6,
  darkPairLightness: 0.2,
  neutralSaturation: 0.1,
  bodyText: 4.5,
  headings: 3,
  lookAlikeApart: 60,
  lookAlikeStep: 0.01,
  lookAlikeMaxSteps: 45,
});

export const checkedVisions = Object.freeze(['deuteranopia', 'protanopia', 'tritanopia']);
export const nearDuplicateDistance = 15;
export const lookAlikeDistance = 30;

const NO_DARK_NOTE = 'No dark color to read as text. Add one so words have something readable to sit on.';

/** The hex text of a colour record, or the text itself. */
export function hexOf(color) {
  if (typeof color === 'string') return color;
  return color && typeof color.hex === 'string' ? color.hex : '';
}

function hslOf(color) {
  return hexToHSL(hexOf(color)) || null;
}

/** HSL lightness used for reading roles; an unreadable colour counts as 0. */
export function readingLightness(color) {
  const hsl = hslOf(color);
  return hsl ? hsl.l : 0;
}

export function roleForLightness(l) {
  if (l < checkThresholds.textLightness) return 'text';
  if (l >= checkThresholds.backgroundLightness) return 'background';
  return 'accent';
}

export function readingRole(color) {
  return roleForLightness(readingLightness(color));
}

function colorsWithRole(colors, role) {
  return (colors || []).filter((c) => readingRole(c) === role);
}

export function textColors(colors) { return colorsWithRole(colors, 'text'); }
export function accentColors(colors) { return colorsWithRole(colors, 'accent'); }
export function backgroundColors(colors) { return colorsWithRole(colors, 'background'); }

export function lightestBackground(colors) {
  let best;
  let bestL = -1;
  for (const c of colors || []) {
    const l = readingLightness(c);
    if (roleForLightness(l) === 'background' && l > bestL) {
      best = c;
      bestL = l;
    }
  }
  return best;
}

/** The look-alike rule on two HSL records (absent when a hex cannot be read). */
export function lookAlikeMattersHsl(ha, hb) {
  if (!ha || !hb) return true;
  const t = checkThresholds;
  if (ha.l >= t.backgroundLightness && hb.l >= t.backgroundLightness) return false;
  if (ha.l < t.darkPairLightness && hb.l < t.darkPairLightness) return false;
  if (ha.s < t.neutralSaturation && hb.s < t.neutralSaturation) return false;
  return true;
}

export function lookAlikeMatters(a, b) {
  return lookAlikeMattersHsl(hslOf(a), hslOf(b));
}

export function visionPhrase(simulation) {
  return simulation === 'tritanopia' ? 'blue\u2011yellow vision' : 'red\u2011green vision';
}

/** The three channels of a colour written as exactly six hex digits after an optional first "#", else null. */
export function nearDuplicateChannels(color) {
  const digits = hexOf(color).replace('#', '');
  if (!/^[0-9a-fA-F]{6}$/.test(digits)) return null;
  return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16));
}

export function channelsNearlySame(a, b) {
  if (!a || !b) return false;
  return Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]) + Math.abs(a[2] - b[2]) < nearDuplicateDistance;
}

export function findNearDuplicatePairs(colors) {
  const list = colors || [];
  const channels = list.map(nearDuplicateChannels);
  const pairs = [];
  for (let i = 0; i < list.length; i++) {
    if (!channels[i]) continue;
    for (let j = i + 1; j < list.length; j++) {
      if (channelsNearlySame(channels[i], channels[j])) pairs.push([i, j]);
    }
  }
  return pairs;
}

export function pairKey(a, b) {
  return `${a && a.id}-${b && b.id}`;
}

/** Highest contrast of a colour against any of the given backgrounds (0 when there are none). */
export function bestRatio(color, backgrounds) {
  let best = 0;
  for (const bg of backgrounds) best = Math.max(best, contrastRatio(hexOf(color), hexOf(bg)));
  return best;
}

export function readabilityIssue(text, lightest, ratio) {
  const poor = ratio < checkThresholds.headings;
  return {
    id: `read-${text.id}`,
    kind: { type: 'readability', level: poor ? 'poor' : 'lowContrast' },
    color: text,
    other: lightest,
    canFix: !text.isLocked,
    text: poor
      ? `${text.name} is hard to read on ${lightest.name}.`
      : `${text.name} only works for headings on ${lightest.name}.`,
  };
}

export function nearDuplicateIssue(a, b) {
  return {
    id: `dupe-${pairKey(a, b)}`,
    kind: { type: 'nearDuplicate' },
    color: a,
    other: b,
    canFix: false,
    text: `${a.name} and ${b.name} are almost the same color.`,
  };
}

export function lookAlikeIssue(a, b, simulation) {
  return {
    id: `look-${pairKey(a, b)}`,
    kind: { type: 'lookAlike', simulation },
    color: a,
    other: b,
    canFix: false,
    text: `${a.name} and ${b.name} look the same to ${visionPhrase(simulation)}.`,
  };
}

export function findPaletteIssues(colors) {
  const list = colors || [];
  const issues = [];
  const backgrounds = backgroundColors(list);
  if (backgrounds.length > 0) {
    const lightest = lightestBackground(list);
    for (const text of textColors(list)) {
      const ratio = bestRatio(text, backgrounds);
      if (ratio < checkThresholds.bodyText) issues.push(readabilityIssue(text, lightest, ratio));
    }
  }
  const seen = new Set();
  for (const [i, j] of findNearDuplicatePairs(list)) {
    seen.add(pairKey(list[i], list[j]));
    issues.push(nearDuplicateIssue(list[i], list[j]));
  }
  if (list.length > 1) {
    for (const simulation of checkedVisions) {
      for (const [i, j] of findLookAlikePairs(list, simulation, lookAlikeDistance)) {
        const key = pairKey(list[i], list[j]);
        if (seen.has(key) || !lookAlikeMatters(list[i], list[j])) continue;
        seen.add(key);
        issues.push(lookAlikeIssue(list[i], list[j], simulation));
      }
    }
  }
  return issues;
}

export function checkVerdict(colors) {
  return findPaletteIssues(colors).length === 0 ? 'clear' : 'needs';
}

export function noDarkColorNotes(colors) {
  const list = colors || [];
  if (list.length === 0 || textColors(list).length > 0) return [];
  return [NO_DARK_NOTE];
}

export function accentNotes(colors) {
  const backgrounds = backgroundColors(colors);
  if (backgrounds.length === 0) return [];
  const notes = [];
  for (const accent of accentColors(colors)) {
    const ratio = bestRatio(accent, backgrounds);
    if (ratio < checkThresholds.headings) {
      notes.push(`${accent.name} won\u2019t carry even a heading on your light colors. Keep it for fills and lines.`);
    } else if (ratio < checkThresholds.bodyText) {
      notes.push(`${accent.name} works for headings on your light colors, not body text.`);
    }
  }
  return notes;
}
