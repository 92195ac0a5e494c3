// One-step fixes: what a fix changes, the smallest look-alike move, a fix's cost, and the row and receipt texts.
import {
  contrastRatio, fixContrastByAdjustingLightness, simulateVision,
  simulateVisionBytes, relativeLuminanceOfBytes, toHexByte, rgbDistance, hexToUnitRgb, hslToBytes,
} from '../colour/index.js';
import {
  checkThresholds, checkedVisions, lookAlikeDistance, nearDuplicateDistance, findPaletteIssues, visionPhrase,
  hexOf, roleCodeForLightness, lookAlikeMattersLs, readPalette, issuesOfReading, luminanceRatio,
  ROLE_TEXT, ROLE_BACKGROUND, paletteKey, samePaletteKey, checkedPalette,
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

/**
 * The search over one palette: its colours read once, its current issues (which must be those
 * `findPaletteIssues` gives for exactly these colours), where to find colours near a trial colour,
 * and what was worked out against one set of known issue ids (see knownIssuesView).
 */
function searchContext(colors, baseIssues, reading) {
  const rd = reading || readPalette(colors);
  const issues = baseIssues || issuesOfReading(rd);
  // The move search reads a colour by its hex text even where it is not a colour record.
  let { sims, hasSims } = rd;
  if (colors.some((c) => c === null || typeof c !== 'object')) {
    sims = sims.slice();
    hasSims = hasSims.slice();
    colors.forEach((c, k) => {
      if (c !== null && typeof c === 'object') return;
      const units = checkedVisions.map((mode) => hexToUnitRgb(simulateVision(hexOf(c), mode)));
      hasSims[k] = units.every(Boolean) ? 1 : 0;
      if (hasSims[k]) units.forEach((u, m) => sims.set(u, 9 * k + 3 * m));
    });
  }
  const firstIndex = new Map();
  colors.forEach((c, k) => {
    const id = c !== null && c !== undefined ? c.id : undefined;
    if (!firstIndex.has(id)) firstIndex.set(id, k);
  });
  searchCount += 1;
  const context = {
    search: searchCount,
    list: colors,
    rd,
    sims,
    hasSims,
    baseIssues: issues,
    existing: new Set(issues.map((i) => i.id)),
    firstIndex,
    view: null,
    grids: null,
  };
  if (colors.length >= GRID_FROM) context.grids = searchGrids(context);
  return context;
}

const KNOWN_DUPE = 1;
const KNOWN_LOOK = 2;
const LADDER = 2 * checkThresholds.lookAlikeMaxSteps;

/**
 * Which pairs of colours have their near-duplicate or look-alike id among the known ids: each such
 * id is split at every "-" into two colours' ids (as pairKey writes them), so no pair's id is built.
 */
function knownPairs(list, existing) {
  const byIdText = new Map();
  list.forEach((c, k) => {
    const text = `${c && c.id}`;
    const same = byIdText.get(text);
    if (same) same.push(k);
    else byIdText.set(text, [k]);
  });
  const pairs = new Map();
  const note = (x, y, flag) => {
    let row = pairs.get(x);
    if (!row) pairs.set(x, (row = []));
    row.push(y, flag);
  };
  for (const id of existing) {
    if (typeof id !== 'string') continue;
    const flag = id.startsWith('dupe-') ? KNOWN_DUPE : id.startsWith('look-') ? KNOWN_LOOK : 0;
    if (!flag) continue;
    const rest = id.slice(5);
    for (let p = rest.indexOf('-'); p >= 0; p = rest.indexOf('-', p + 1)) {
      const firsts = byIdText.get(rest.slice(0, p));
      const seconds = firsts && byIdText.get(rest.slice(p + 1));
      if (!seconds) continue;
      for (const x of firsts) {
        for (const y of seconds) {
          if (x >= y) continue;
          note(x, y, flag);
          note(y, x, flag);
        }
      }
    }
  }
  return pairs;
}

/**
 * What depends on the known issue ids: the current issues missing from them, the known pairs,
 * which text colours have a known readability issue, and per changed colour what its trials are
 * judged against and the verdicts so far.
 */
function knownIssuesView(ctx, existing) {
  if (ctx.view && ctx.view.existing === existing) return ctx.view;
  const { list } = ctx;
  const readKnown = new Uint8Array(list.length);
  list.forEach((c, k) => {
    if (ctx.rd.role[k] === ROLE_TEXT) readKnown[k] = existing.has(`read-${c.id}`) ? 1 : 0;
  });
  ctx.view = {
    existing,
    stale: ctx.baseIssues.filter((i) => !existing.has(i.id)),
    pairs: knownPairs(list, existing),
    readKnown,
    perColor: new Map(),
  };
  return ctx.view;
}

function colorView(ctx, view, index) {
  let cv = view.perColor.get(index);
  if (cv) return cv;
  const { list, rd } = ctx;
  const n = list.length;
  const changed = list[index];
  const known = new Uint8Array(n);
  const row = view.pairs.get(index);
  if (row) for (let q = 0; q < row.length; q += 2) known[row[q]] |= row[q + 1];
  // The other backgrounds' luminance range: a text colour's best contrast is against one of its ends.
  let backgrounds = 0;
  let maxLum = -Infinity;
  let minLum = Infinity;
  for (let k = 0; k < n; k++) {
    if (k === index || rd.role[k] !== ROLE_BACKGROUND) continue;
    backgrounds += 1;
    maxLum = Math.max(maxLum, rd.luminance[k]);
    minLum = Math.min(minLum, rd.luminance[k]);
  }
  // Text colours without a known readability issue that no other background lets read as body text.
  const weak = [];
  for (let k = 0; k < n; k++) {
    if (k === index || rd.role[k] !== ROLE_TEXT || view.readKnown[k]) continue;
    const best = backgrounds > 0
      ? Math.max(luminanceRatio(rd.luminance[k], maxLum), luminanceRatio(rd.luminance[k], minLum))
      : 0;
    if (best < checkThresholds.bodyText) weak.push(k);
  }
  cv = {
    id: changed.id,
    known,
    backgrounds,
    maxLum,
    minLum,
    weak,
    readKnown: view.existing.has(`read-${changed.id}`),
    // Per ladder slot: 0 not judged yet, 1 brings no new issue, 2 brings one.
    verdicts: new Uint8Array(LADDER),
  };
  view.perColor.set(index, cv);
  return cv;
}

function ladderSlot(sign, n) {
  return (sign < 0 ? 0 : checkThresholds.lookAlikeMaxSteps) + n - 1;
}

/**
 * The trial colours of every colour, one per lightness step in each direction (a ladder of slots
 * per colour), each read once: its bytes and how each checked vision sees it when first met, its
 * lightness, saturation, role and luminance when first judged (which most trials never are).
 * One store serves every search in turn: a search marks the slots it has read with its own
 * generation, so nothing is cleared or allocated again from one check to the next.
 */
const trialStore = { slots: 0, generation: 0, owner: null };

function growTrialStore(slots) {
  Object.assign(trialStore, {
    slots,
    bytes: new Int32Array(3 * slots),
    sims: new Float64Array(9 * slots),
    lightness: new Float64Array(slots),
    saturation: new Float64Array(slots),
    role: new Uint8Array(slots),
    luminance: new Float64Array(slots),
    readAt: new Int32Array(slots),
    restAt: new Int32Array(slots),
  });
}

let searchCount = 0;

function trialsFor(ctx) {
  if (trialStore.owner !== ctx.search) {
    const slots = ctx.list.length * LADDER;
    if (trialStore.slots < slots) growTrialStore(Math.max(slots, 2 * trialStore.slots));
    trialStore.generation += 1;
    trialStore.owner = ctx.search;
  }
  return trialStore;
}

const seenBytes = [0, 0, 0];
const trialBytes = [0, 0, 0];


/** The slot of the colour at `index`'s trial `step` (see ladderSlot), read for lightness `l`. */
function trialSlot(ctx, trials, index, step, l) {
  const slot = index * LADDER + step;
  if (trials.readAt[slot] !== trials.generation) {
    trials.readAt[slot] = trials.generation;
    const hsl = ctx.rd.hsl[index];
    const [r, g, b] = hslToBytes(hsl.h, hsl.s, l, trialBytes);
    trials.bytes[3 * slot] = r;
    trials.bytes[3 * slot + 1] = g;
    trials.bytes[3 * slot + 2] = b;
    for (let m = 0; m < checkedVisions.length; m++) {
      const seen = simulateVisionBytes(r, g, b, checkedVisions[m], seenBytes);
      const at = 9 * slot + 3 * m;
      trials.sims[at] = seen[0] / 255;
      trials.sims[at + 1] = seen[1] / 255;
      trials.sims[at + 2] = seen[2] / 255;
    }
  }
  return slot;
}

function trialHex(trials, slot) {
  const b = 3 * slot;
  return '#' + toHexByte(trials.bytes[b]) + toHexByte(trials.bytes[b + 1]) + toHexByte(trials.bytes[b + 2]);
}

/** A trial's lightness and saturation (as hexToHSL reads them), role and luminance. */
function readTrialRest(trials, slot) {
  if (trials.restAt[slot] === trials.generation) return;
  trials.restAt[slot] = trials.generation;
  const b = 3 * slot;
  const red = trials.bytes[b];
  const green = trials.bytes[b + 1];
  const blue = trials.bytes[b + 2];
  const r = red / 255;
  const g = green / 255;
  const bl = blue / 255;
  const max = Math.max(r, g, bl);
  const min = Math.min(r, g, bl);
  const l = (max + min) / 2;
  let s = 0;
  if (max !== min) {
    const d = max - min;
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  }
  trials.lightness[slot] = l;
  trials.saturation[slot] = s;
  trials.role[slot] = roleCodeForLightness(l);
  trials.luminance[slot] = relativeLuminanceOfBytes(red, green, blue);
}

/** Whether the trial at `slot` is at least `apart` from the colour at `partner` in every checked vision. */
function trialApart(ctx, trials, slot, partner, apart) {
  if (!ctx.hasSims[partner]) return true;
  const { sims } = ctx;
  const t = trials.sims;
  for (let m = 0; m < checkedVisions.length; m++) {
    const p = 9 * partner + 3 * m;
    const q = 9 * slot + 3 * m;
    const d0 = (t[q] - sims[p]) * 255;
    const d1 = (t[q + 1] - sims[p + 1]) * 255;
    const d2 = (t[q + 2] - sims[p + 2]) * 255;
    if (Math.sqrt(d0 * d0 + d1 * d1 + d2 * d2) < apart) return false;
  }
  return true;
}

/**
 * Whether the palette with the trial at `slot` in place of the colour at `index` has an issue whose
 * id is not known. Only issues that can involve the changed colour are worked out again; every other
 * one is as in the current palette, so the stale ones (current issues not known) settle them.
 */
function trialBringsNewIssue(ctx, view, cv, index, trials, slot) {
  const { rd } = ctx;
  const { id } = cv;
  const role = trials.role[slot];
  const luminance = trials.luminance[slot];
  const trialBackground = role === ROLE_BACKGROUND;
  const touchesBackgrounds = rd.role[index] === ROLE_BACKGROUND || trialBackground;

  for (const issue of view.stale) {
    const affected = issue.kind.type === 'readability'
      ? touchesBackgrounds || issue.color.id === id
      : issue.color.id === id || issue.other.id === id;
    if (!affected) return true;
  }

  if (trialBackground || cv.backgrounds > 0) {
    if (role === ROLE_TEXT && !cv.readKnown) {
      const r = Math.max(luminanceRatio(luminance, cv.maxLum), luminanceRatio(luminance, cv.minLum));
      if (r < checkThresholds.bodyText) return true;
    }
    if (touchesBackgrounds) {
      for (const k of cv.weak) {
        if (!trialBackground || luminanceRatio(rd.luminance[k], luminance) < checkThresholds.bodyText) return true;
      }
    }
  }

  if (ctx.grids) return nearbyBringNewIssue(ctx, cv, index, trials, slot);
  for (let k = 0; k < ctx.list.length; k++) {
    if (k !== index && pairBringsNewIssue(ctx, cv, trials, slot, k)) return true;
  }
  return false;
}

/**
 * Whether the trial at `slot` and the colour at `k` make a near-duplicate or look-alike issue
 * that is not known.
 */
function pairBringsNewIssue(ctx, cv, trials, slot, k) {
  const { channels, hasChannels, hsl } = ctx.rd;
  const { sims, hasSims } = ctx;
  const { known } = cv;
  const b = 3 * slot;
  if (hasChannels[k]
    && Math.abs(trials.bytes[b] - channels[3 * k]) + Math.abs(trials.bytes[b + 1] - channels[3 * k + 1])
      + Math.abs(trials.bytes[b + 2] - channels[3 * k + 2]) < nearDuplicateDistance) {
    return !(known[k] & KNOWN_DUPE);
  }
  if ((known[k] & KNOWN_LOOK) || !hasSims[k]) return false;
  const other = hsl[k];
  if (other && !lookAlikeMattersLs(trials.lightness[slot], trials.saturation[slot], other.l, other.s)) return false;
  const t = trials.sims;
  const q = 9 * slot;
  for (let m = 0; m < checkedVisions.length; m++) {
    const p = 9 * k + 3 * m;
    const d0 = (t[q + 3 * m] - sims[p]) * 255;
    const d1 = (t[q + 3 * m + 1] - sims[p + 1]) * 255;
    const d2 = (t[q + 3 * m + 2] - sims[p + 2]) * 255;
    if (Math.sqrt(d0 * d0 + d1 * d1 + d2 * d2) < lookAlikeDistance) return true;
  }
  return false;
}

// Large palettes file their colours in grids of cubes, so that a trial colour is compared only with
// colours in the cubes around it: channel bytes in cubes of 16 (near duplicates differ by under 15 in
// every channel), each vision's simulated colour in cubes of 32 (look-alikes lie under 30 apart).
const GRID_FROM = 48;
const DUPE_CUBE = 16;
const LOOK_CUBE = 32;

function newGrid(count, side, cubeOf) {
  const cube = new Int32Array(count);
  const start = new Int32Array(side * side * side + 1);
  for (let k = 0; k < count; k++) {
    cube[k] = cubeOf(k);
    if (cube[k] >= 0) start[cube[k] + 1] += 1;
  }
  for (let c = 1; c < start.length; c++) start[c] += start[c - 1];
  const items = new Int32Array(start[start.length - 1]);
  const next = start.slice(0, -1);
  for (let k = 0; k < count; k++) if (cube[k] >= 0) items[next[cube[k]]++] = k;
  return { side, start, items };
}

function cubeIndex(x, y, z, side) {
  return (x * side + y) * side + z;
}

function lookCoordinate(unit) {
  return Math.min(Math.floor((unit * 255) / LOOK_CUBE), 256 / LOOK_CUBE - 1);
}

function searchGrids(ctx) {
  const { rd, sims, hasSims } = ctx;
  const count = ctx.list.length;
  const dupeSide = 256 / DUPE_CUBE;
  const lookSide = 256 / LOOK_CUBE;
  const c = rd.channels;
  const grids = [newGrid(count, dupeSide, (k) => (rd.hasChannels[k]
    ? cubeIndex(Math.floor(c[3 * k] / DUPE_CUBE), Math.floor(c[3 * k + 1] / DUPE_CUBE), Math.floor(c[3 * k + 2] / DUPE_CUBE), dupeSide)
    : -1))];
  for (let m = 0; m < checkedVisions.length; m++) {
    grids.push(newGrid(count, lookSide, (k) => (hasSims[k]
      ? cubeIndex(lookCoordinate(sims[9 * k + 3 * m]), lookCoordinate(sims[9 * k + 3 * m + 1]),
        lookCoordinate(sims[9 * k + 3 * m + 2]), lookSide)
      : -1)));
  }
  return grids;
}

function nearbyBringNewIssue(ctx, cv, index, trials, slot) {
  const b = 3 * slot;
  const t = trials.sims;
  for (let g = 0; g < ctx.grids.length; g++) {
    const { side, start, items } = ctx.grids[g];
    let x;
    let y;
    let z;
    if (g === 0) {
      x = Math.floor(trials.bytes[b] / DUPE_CUBE);
      y = Math.floor(trials.bytes[b + 1] / DUPE_CUBE);
      z = Math.floor(trials.bytes[b + 2] / DUPE_CUBE);
    } else {
      const q = 9 * slot + 3 * (g - 1);
      x = lookCoordinate(t[q]);
      y = lookCoordinate(t[q + 1]);
      z = lookCoordinate(t[q + 2]);
    }
    for (let cx = Math.max(x - 1, 0); cx <= Math.min(x + 1, side - 1); cx++) {
      for (let cy = Math.max(y - 1, 0); cy <= Math.min(y + 1, side - 1); cy++) {
        for (let cz = Math.max(z - 1, 0); cz <= Math.min(z + 1, side - 1); cz++) {
          const cube = cubeIndex(cx, cy, cz, side);
          for (let i = start[cube]; i < start[cube + 1]; i++) {
            const k = items[i];
            if (k !== index && pairBringsNewIssue(ctx, cv, trials, slot, k)) return true;
          }
        }
      }
    }
  }
  return false;
}

function judgedTrial(ctx, view, cv, index, trials, slot, step) {
  let verdict = cv.verdicts[step];
  if (verdict === 0) {
    readTrialRest(trials, slot);
    verdict = trialBringsNewIssue(ctx, view, cv, index, trials, slot) ? 2 : 1;
    cv.verdicts[step] = verdict;
  }
  return verdict === 2;
}

function indexOfId(ctx, id) {
  // NaN never equals itself, so no colour has it as its id.
  if (id !== id) return -1;
  const index = ctx.firstIndex.get(id);
  return index === undefined ? -1 : index;
}

export function findLookAlikeMove(issue, colors, issues, context) {
  if (!issue || !issue.kind || issue.kind.type !== 'lookAlike') return undefined;
  const list = colors || [];
  const ctx = context || searchContext(list);
  const existing = issues && issues !== ctx.baseIssues ? new Set(issues.map((i) => i.id)) : ctx.existing;
  const view = knownIssuesView(ctx, existing);
  const trials = trialsFor(ctx);
  const t = checkThresholds;
  let best;
  for (const [candidate, partner] of [[issue.color, issue.other], [issue.other, issue.color]]) {
    if (!candidate || !partner) continue;
    const index = indexOfId(ctx, candidate.id);
    const partnerIndex = indexOfId(ctx, partner.id);
    if (index < 0 || partnerIndex < 0) continue;
    const current = list[index];
    if (current.isLocked || candidate.isLocked) continue;
    const hsl = ctx.rd.hsl[index];
    if (!hsl) continue;
    const cv = colorView(ctx, view, index);
    for (const sign of [-1, 1]) {
      for (let n = 1; n <= t.lookAlikeMaxSteps; n++) {
        if (best && n >= best.steps) break;
        const l = hsl.l + sign * n * t.lookAlikeStep;
        if (l <= 0.03 || l >= 0.97) break;
        const step = ladderSlot(sign, n);
        const slot = trialSlot(ctx, trials, index, step, l);
        if (!trialApart(ctx, trials, slot, partnerIndex, t.lookAlikeApart)) continue;
        if (judgedTrial(ctx, view, cv, index, trials, slot, step)) continue;
        best = {
          steps: n,
          move: {
            colorID: current.id,
            name: current.name,
            fromHex: hexOf(current),
            toHex: trialHex(trials, slot),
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

/**
 * A look-alike issue with its move and whether it can be fixed, searched for when first read: the
 * panel's first level shows only a few rows, and a large palette has hundreds of look-alikes.
 */
function withLazyMove(issue, search) {
  const { id, kind, color, other, text } = issue;
  let searched = false;
  let canFix;
  let move;
  const settle = () => {
    if (searched) return;
    searched = true;
    move = search();
    canFix = Boolean(move);
  };
  return {
    id,
    kind,
    color,
    other,
    get canFix() {
      settle();
      return canFix;
    },
    set canFix(value) {
      settle();
      canFix = value;
    },
    text,
    get move() {
      settle();
      return move;
    },
    set move(value) {
      settle();
      move = value;
    },
  };
}

function withFixes(list) {
  const { reading: rd, issues } = checkedPalette(list);
  let ctx;
  return issues.map((issue) => {
    if (issue.kind.type === 'lookAlike') {
      return withLazyMove(issue, () => {
        ctx = ctx || searchContext(list, issues, rd);
        return findLookAlikeMove(issue, list, issues, ctx);
      });
    }
    if (issue.kind.type === 'readability' && issue.canFix && !readabilityFixHex(issue)) {
      // No lightness of this colour reads on the lightest background: offer no Fix that would do nothing.
      return { ...issue, canFix: false };
    }
    return issue;
  });
}

// The panel works this out on every draw, mostly for a palette it has just worked it out for.
const lastWithFixes = { key: null, issues: null };

export function findIssuesWithFixes(colors) {
  const list = colors || [];
  const key = paletteKey(list);
  if (!samePaletteKey(lastWithFixes.key, key)) {
    lastWithFixes.issues = withFixes(list);
    lastWithFixes.key = key;
  }
  return lastWithFixes.issues.slice();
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
