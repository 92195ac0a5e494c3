// Check rules: each colour's reading role, the palette's issues in their fixed order, and the advice notes.
import {
  hexToHSL, contrastRatio, relativeLuminance, simulateVisionBytes, hexToUnitRgb,
} from '../colour/index.js';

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

/** roleForLightness as a number: ROLE_TEXT, ROLE_ACCENT or ROLE_BACKGROUND. */
export function roleCodeForLightness(l) {
  if (l < checkThresholds.textLightness) return ROLE_TEXT;
  if (l >= checkThresholds.backgroundLightness) return ROLE_BACKGROUND;
  return ROLE_ACCENT;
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
  return lookAlikeMattersLs(ha.l, ha.s, hb.l, hb.s);
}

/** The look-alike rule on two colours' lightness and saturation. */
export function lookAlikeMattersLs(la, sa, lb, sb) {
  const t = checkThresholds;
  if (la >= t.backgroundLightness && lb >= t.backgroundLightness) return false;
  if (la < t.darkPairLightness && lb < t.darkPairLightness) return false;
  if (sa < t.neutralSaturation && sb < t.neutralSaturation) return false;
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

export const ROLE_TEXT = 0;
export const ROLE_ACCENT = 1;
export const ROLE_BACKGROUND = 2;

/** The contrast formula on two luminances (1 when either is missing), as contrastRatio works it out. */
export function luminanceRatio(la, lb) {
  if (la === null || lb === null) return 1;
  return la > lb ? (la + 0.05) / (lb + 0.05) : (lb + 0.05) / (la + 0.05);
}

const seenBytes = [0, 0, 0];

/**
 * Everything the check needs of each colour of a palette, read once: HSL, reading role,
 * luminance, the near-duplicate channel bytes and the colour as each checked vision sees it
 * (unit RGB, nine numbers a colour: three per vision).
 */
export function readPalette(colors) {
  const list = colors || [];
  const n = list.length;
  const hsl = new Array(n);
  const role = new Uint8Array(n);
  const luminance = new Array(n);
  const channels = new Int32Array(3 * n);
  const hasChannels = new Uint8Array(n);
  const sims = new Float64Array(9 * n);
  const hasSims = new Uint8Array(n);
  for (let k = 0; k < n; k++) {
    const c = list[k];
    const hex = hexOf(c);
    const h = hexToHSL(hex) || null;
    hsl[k] = h;
    role[k] = roleCodeForLightness(h ? h.l : 0);
    luminance[k] = relativeLuminance(hex);
    const ch = nearDuplicateChannels(hex);
    if (ch) {
      hasChannels[k] = 1;
      channels.set(ch, 3 * k);
    }
    // The palette's look-alike pairs compare colour records by their hex field.
    const unit = hexToUnitRgb(c !== null && typeof c === 'object' ? c.hex : undefined);
    if (!unit) continue;
    hasSims[k] = 1;
    const [r, g, b] = unit.map((u) => Math.round(u * 255));
    for (let m = 0; m < checkedVisions.length; m++) {
      simulateVisionBytes(r, g, b, checkedVisions[m], seenBytes);
      for (let i = 0; i < 3; i++) sims[9 * k + 3 * m + i] = seenBytes[i] / 255;
    }
  }
  return { list, n, hsl, role, luminance, channels, hasChannels, sims, hasSims };
}

/** Whether two colours of a reading are near duplicates (see channelsNearlySame). */
export function readNearlySame(rd, i, j) {
  if (!rd.hasChannels[i] || !rd.hasChannels[j]) return false;
  const a = rd.channels;
  return Math.abs(a[3 * i] - a[3 * j]) + Math.abs(a[3 * i + 1] - a[3 * j + 1]) + Math.abs(a[3 * i + 2] - a[3 * j + 2])
    < nearDuplicateDistance;
}

/** The palette's issues in their fixed order, from a reading of it. */
export function issuesOfReading(rd) {
  const { list, n, role, luminance, hsl } = rd;
  const issues = [];
  let lightest;
  let lightestL = -1;
  let maxLum = -Infinity;
  let minLum = Infinity;
  for (let k = 0; k < n; k++) {
    if (role[k] !== ROLE_BACKGROUND) continue;
    if (hsl[k].l > lightestL) {
      lightest = list[k];
      lightestL = hsl[k].l;
    }
    maxLum = Math.max(maxLum, luminance[k]);
    minLum = Math.min(minLum, luminance[k]);
  }
  if (lightest !== undefined) {
    for (let k = 0; k < n; k++) {
      if (role[k] !== ROLE_TEXT) continue;
      // Contrast grows with the distance between luminances: the best background is the lightest or darkest.
      const ratio = Math.max(luminanceRatio(luminance[k], maxLum), luminanceRatio(luminance[k], minLum));
      if (ratio < checkThresholds.bodyText) issues.push(readabilityIssue(list[k], lightest, ratio));
    }
  }
  const seen = new Set();
  for (let i = 0; i < n; i++) {
    if (!rd.hasChannels[i]) continue;
    for (let j = i + 1; j < n; j++) {
      if (!readNearlySame(rd, i, j)) continue;
      seen.add(pairKey(list[i], list[j]));
      issues.push(nearDuplicateIssue(list[i], list[j]));
    }
  }
  if (n > 1) {
    const { sims, hasSims } = rd;
    for (let m = 0; m < checkedVisions.length; m++) {
      for (let i = 0; i < n; i++) {
        if (!hasSims[i]) continue;
        const a = 9 * i + 3 * m;
        for (let j = i + 1; j < n; j++) {
          if (!hasSims[j]) continue;
          const b = 9 * j + 3 * m;
          const d0 = (sims[a] - sims[b]) * 255;
          const d1 = (sims[a + 1] - sims[b + 1]) * 255;
          const d2 = (sims[a + 2] - sims[b + 2]) * 255;
          if (!(Math.sqrt(d0 * d0 + d1 * d1 + d2 * d2) < lookAlikeDistance)) continue;
          const key = pairKey(list[i], list[j]);
          if (seen.has(key) || !lookAlikeMattersHsl(hsl[i], hsl[j])) continue;
          seen.add(key);
          issues.push(lookAlikeIssue(list[i], list[j], checkedVisions[m]));
        }
      }
    }
  }
  return issues;
}

/**
 * What a check result rests on: each colour record itself and the fields the check reads from it
 * (a record changed in place still counts as changed).
 */
export function paletteKey(list) {
  const key = new Array(5 * list.length);
  list.forEach((c, k) => {
    const record = c !== null && typeof c === 'object';
    key[5 * k] = c;
    key[5 * k + 1] = record ? c.id : undefined;
    key[5 * k + 2] = record ? c.name : undefined;
    key[5 * k + 3] = record ? c.hex : undefined;
    key[5 * k + 4] = record ? c.isLocked : undefined;
  });
  return key;
}

export function samePaletteKey(a, b) {
  if (!a || a.length !== b.length) return false;
  for (let k = 0; k < a.length; k++) if (!Object.is(a[k], b[k])) return false;
  return true;
}

// The Check button asks on every redraw of the bar, mostly for an unchanged palette, and the panel
// asks again for the same palette.
const lastChecked = { key: null, reading: null, issues: null };

/** The reading of a palette and its issues (one array shared by every caller: not to be changed). */
export function checkedPalette(colors) {
  const list = colors || [];
  const key = paletteKey(list);
  if (!samePaletteKey(lastChecked.key, key)) {
    const reading = readPalette(list);
    Object.assign(lastChecked, { key, reading, issues: issuesOfReading(reading) });
  }
  return lastChecked;
}

export function findPaletteIssues(colors) {
  return checkedPalette(colors).issues.slice();
}

// The Check button's count depends only on each colour's id and hex: the bar reads the palette
// afresh from the store on every redraw, and an unchanged palette keeps its count.
const lastCount = { key: null, count: 0 };

export function countPaletteIssues(colors) {
  const list = colors || [];
  const key = new Array(3 * list.length);
  list.forEach((c, k) => {
    const record = c !== null && typeof c === 'object';
    key[3 * k] = record;
    key[3 * k + 1] = record ? c.id : c;
    key[3 * k + 2] = record ? c.hex : undefined;
  });
  if (!samePaletteKey(lastCount.key, key)) {
    lastCount.count = checkedPalette(list).issues.length;
    lastCount.key = key;
  }
  return lastCount.count;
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
