// The bar's palette state and its one path to the store: palettes, active palette and
// position (made or repaired on the way), recent colours, and whether the bar starts hidden.

import { platformAdapter, isFailedRead, keptDamagedFiles } from '../platform/index.js';
import { completedColorRecord } from '../colour/index.js';
import { newId, idFromText } from '../colour/new-id.js';
import { MAX_STORED_PALETTES, paletteLimitText } from './store-limits.js';

export { newId };

export const RECENT_LIMIT = 8;

const OLDER_COLOUR_KEYS = ['primary', 'secondary', 'accent'];
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
export const visibleSwatches = 6;
export const TOAST_MS = 1200;

/** Page-wide bar state shared by the bar's modules. */
export const barState = {
  stateCache: null,
  stateLoading: null,
  currentLens: 'normal',
  emphasizedGroup: null,
  emphasisTimer: 0,
  overflowHoverTimer: 0,
  overflowPinned: false,
  pointerInOverflow: false,
  manualShowOnlyOn: false,
  barShowing: true,
  barMinTop: 0,
};

const starterColorIds = [newId(), newId(), newId(), newId(), newId(), newId()];

const starterDefinitions = [
  ['Starter', [['Primary', '#FFA69E'], ['Secondary', '#FAF3DD'], ['Accent', '#B8F2E6']]],
  ['Example', [['Deep Coral', '#E07A5F'], ['Warm Sand', '#F4E8C1'], ['Dusty Teal', '#81B29A']]],
];

// Ids of palettes made only to have something to show when the stored ones could not be read.
// Such a list is never written over the store.
const standInIds = new Set();
// The stand-ins of this page, made once so that an edit finds the palette it was made on.
let standIns = null;
// The palettes this page last read from the store: once the desktop program has kept a damaged
// store aside, they are what the bar goes on showing, and what the user's edit starts the new
// store from.
let lastRead = null;

/** The two palettes of a first start, each with a fresh id. */
export function starterPalettes() {
  let c = 0;
  return starterDefinitions.map(([name, colors]) => ({
    id: newId(),
    name,
    colors: colors.map(([colorName, hex]) => ({
      id: starterColorIds[c++],
      name: colorName,
      hex,
      isAutoNamed: false,
      isLocked: false,
      dividerBefore: false,
      dividerLabel: '',
    })),
  }));
}

/**
 * Palettes to show while the stored ones cannot be read. When the desktop program has kept the
 * damaged store aside, the user's own edit of them may start a new store beside it; otherwise
 * they are never written.
 */
function standInPalettes(keptAside) {
  if (!standIns) standIns = starterPalettes();
  for (const palette of standIns) {
    if (keptAside) standInIds.delete(palette.id);
    else standInIds.add(palette.id);
  }
  return standIns.slice();
}

/** True when `data` would write palettes that only stand in for ones that could not be read. */
export function writesStandIn(data) {
  if (!data || typeof data !== 'object') return false;
  const list = data.corvella_templates;
  if (Array.isArray(list) && list.some((p) => p && standInIds.has(p.id))) return true;
  return typeof data.corvella_active_template === 'string' && standInIds.has(data.corvella_active_template);
}

// The palette list as this page last read it from the store, entries it does not show included.
let storedList = null;
// Why the last write was refused, in words for the user; empty after a write that was stored.
let lastRefusal = '';

/** Why the store refused the bar's last write (the desktop program's words), or the empty text. */
export function lastWriteRefusal() {
  return lastRefusal;
}

/** Non-deleted palettes in a stored list. */
function livePaletteCount(list) {
  return Array.isArray(list) ? list.filter((p) => !(isRecord(p) && p.deleted === true)).length : 0;
}

/** The refusal for a write that would take the palettes past the limit; null when it may go. */
function paletteLimitRefusal(data) {
  const list = data.corvella_templates;
  const count = livePaletteCount(list);
  if (count <= MAX_STORED_PALETTES || count <= livePaletteCount(storedList)) return null;
  return paletteLimitText();
}

export const barStore = {
  async get(keys) {
    const answer = await platformAdapter.storage.get(keys);
    if (!isFailedRead(answer) && Array.isArray(answer.corvella_templates)) storedList = answer.corvella_templates;
    return answer;
  },
  async set(data) {
    let stored = false;
    let refusal = null;
    if (writesStandIn(data)) {
      console.error('Palettes not saved:', new Error('the stored palettes could not be read, so nothing is written over them'));
      refusal = 'The stored palettes could not be read, so nothing was written over them';
    } else if (data && Array.isArray(data.corvella_templates) && (refusal = paletteLimitRefusal(data))) {
      console.error('Palettes not saved:', refusal);
    } else {
      if (data && Array.isArray(data.corvella_templates)) {
        data = { ...data, corvella_templates: withKeptEntries(data.corvella_templates, storedList) };
      }
      const outcome = await platformAdapter.storage.write(data);
      stored = outcome.stored;
      refusal = outcome.reason || null;
      if (stored && Array.isArray(data.corvella_templates)) storedList = data.corvella_templates;
    }
    lastRefusal = stored ? '' : (refusal || 'The store did not answer');
    barState.stateCache = null;
    return stored;
  },
};

/** A write the store refused; its message says why, in the desktop program's words. */
export class StoreRefusedError extends Error {
  constructor(reason) {
    super(reason);
    this.name = 'StoreRefusedError';
  }
}

/** Writes through `barStore`; throws a `StoreRefusedError` saying why when the store refused. */
export async function saveOrThrow(data) {
  if (!(await barStore.set(data))) throw new StoreRefusedError(lastWriteRefusal());
}

/** The toast for an edit that failed: the action, and why when the store said so. */
export function failedEditText(action, error) {
  return error instanceof StoreRefusedError && error.message ? `${action}: ${error.message}` : action;
}

/**
 * The bar's store for counters that read, add and write back: a read that failed rejects instead of
 * answering an empty object, so the counts already stored are never replaced by a fresh count.
 */
export const strictBarStore = {
  async get(keys) {
    const stored = await barStore.get(keys);
    if (isFailedRead(stored)) throw new Error('The store could not be read');
    return stored;
  },
  set: (data) => barStore.set(data),
};

export { makeElement, queryOne } from '../colour/index.js';

function copyState(record) {
  const copy = { list: record.list, aid: record.aid, pos: record.pos };
  if (record.kept) copy.kept = record.kept;
  return copy;
}

function fallbackState(extra = {}) {
  const list = standInPalettes(Boolean(extra.keptAt));
  return { list, aid: list[0].id, pos: null, ...extra };
}

/**
 * What one entry of the stored palette list is to the bar: "palette" (shown as it is), "older"
 * (the older colours object with primary, secondary or accent, turned into a colour list), or
 * "kept": anything else, which the bar neither shows nor changes, and keeps in the store at its
 * place through every write.
 */
export function storedEntryKind(entry) {
  if (!isRecord(entry) || typeof entry.id !== 'string' || entry.id === '') return 'kept';
  if (Array.isArray(entry.colors)) return entry.colors.every(isRecord) ? 'palette' : 'kept';
  if (isRecord(entry.colors) && OLDER_COLOUR_KEYS.some((key) => key in entry.colors)) return 'older';
  return 'kept';
}

function migratedOlderColors(old) {
  const made = (name, hex, fallback) => ({
    id: newId(), name, hex: typeof hex === 'string' && hex ? hex : fallback, isAutoNamed: false, isLocked: false, dividerBefore: false, dividerLabel: '',
  });
  return [
    made('Primary', old.primary, '#F5F5F5'),
    made('Secondary', old.secondary, '#E5E5E5'),
    made('Accent', old.accent, '#D4D4D4'),
  ];
}

/**
 * The id for a colour of `palette` stored without one (the browser extension stores them so),
 * derived from what it is: its palette, its place and its value. Every computer completes it
 * alike, so two computers' copies of a palette nobody changed never differ in it. An id another
 * colour of the palette holds already (`taken`, lower case) is passed over for the next derivation.
 */
function derivedColorId(palette, place, colour, taken) {
  const hex = isRecord(colour) && typeof colour.hex === 'string' ? colour.hex.trim().toUpperCase() : '';
  const base = `${String(palette.id).toUpperCase()}|${place}|${hex}`;
  for (let again = 0; again <= taken.size; again += 1) {
    const id = idFromText(again === 0 ? base : `${base}|${again}`);
    if (!taken.has(id)) return id;
  }
  return newId();
}

/** A palette's colours completed for the bar, a missing colour id derived (see derivedColorId). */
function completedColors(palette) {
  let taken = null;
  return palette.colors.map((colour, place) => completedColorRecord(colour, () => {
    taken ??= new Set(palette.colors.filter((c) => isRecord(c) && typeof c.id === 'string').map((c) => c.id.toLowerCase()));
    const id = derivedColorId(palette, place, colour, taken);
    taken.add(id);
    return id;
  }));
}

/**
 * The palettes the bar shows from a stored list: each repaired on the way (an older colours object
 * migrated, a missing lock flag added, colours completed); `changed` when a repair should be
 * written; `kept`, how many entries are left in the store as they are and not shown.
 */
export function readStoredPalettes(stored) {
  let changed = false;
  let kept = 0;
  const list = [];
  for (const entry of stored) {
    const kind = storedEntryKind(entry);
    if (kind === 'kept') {
      kept += 1;
      continue;
    }
    if (kind === 'older') {
      changed = true;
      list.push({ ...entry, colors: migratedOlderColors(entry.colors) });
      continue;
    }
    const next = { ...entry, colors: completedColors(entry) };
    if (!('isLocked' in entry)) {
      next.isLocked = false;
      changed = true;
    }
    list.push(next);
  }
  return { list, changed, kept };
}

/**
 * `list` (palettes the bar is writing) with the entries of `stored` (the list as last read) that
 * the bar does not show put back where they were: each after the shown palette it followed, or
 * first. A list that already holds one of them was made from the stored list itself and is
 * answered as it is.
 */
export function withKeptEntries(list, stored) {
  if (!Array.isArray(list) || !Array.isArray(stored)) return list;
  const keptAt = [];
  stored.forEach((entry, index) => { if (storedEntryKind(entry) === 'kept') keptAt.push(index); });
  if (keptAt.length === 0 || keptAt.some((index) => list.includes(stored[index]))) return list;
  const out = list.slice();
  const ids = (index) => (isRecord(stored[index]) ? stored[index].id : undefined);
  // Backwards: an entry goes in front of the later ones already put after the same palette.
  for (let k = keptAt.length - 1; k >= 0; k -= 1) {
    const index = keptAt[k];
    let place = 0;
    for (let before = index - 1; before >= 0; before -= 1) {
      if (storedEntryKind(stored[before]) === 'kept') continue;
      const found = out.findIndex((p) => isRecord(p) && p.id === ids(before));
      if (found >= 0) {
        place = found + 1;
        break;
      }
    }
    out.splice(place, 0, stored[index]);
  }
  return out;
}

async function loadState() {
  const stored = await barStore.get(['corvella_templates', 'corvella_active_template', 'corvella_position']);
  if (isFailedRead(stored)) {
    // A read that failed is not a first start: show stand-ins and write nothing.
    const keptFiles = keptDamagedFiles(stored);
    const keptAt = keptFiles[0] || null;
    if (keptAt && lastRead) return { record: { ...copyState(lastRead), unreadable: true, keptAt, keptFiles }, cache: false };
    return { record: fallbackState({ unreadable: true, keptAt, keptFiles }), cache: false };
  }
  const raw = stored.corvella_templates;
  let aid = stored.corvella_active_template;
  const pos = stored.corvella_position ?? null;
  if (!Array.isArray(raw) || raw.length === 0) {
    const list = starterPalettes();
    aid = list[0].id;
    await barStore.set({ corvella_templates: list, corvella_active_template: aid });
    lastRead = { list, aid, pos };
    return { record: lastRead, cache: true };
  }
  const read = readStoredPalettes(raw);
  if (read.list.length === 0) {
    // Nothing the bar can show: stand-ins, written only when the user edits them (with the
    // stored entries kept beside them).
    const list = standInPalettes(true);
    return { record: { list, aid: list[0].id, pos, kept: read.kept }, cache: true };
  }
  const { list } = read;
  if (read.changed) await barStore.set({ corvella_templates: list });
  const namesStored = typeof aid === 'string' && raw.some((p) => isRecord(p) && p.id === aid);
  if (!list.some((p) => p.id === aid)) {
    // The active palette under its id in other letters (a sync wrote it upper-cased) stays shown.
    const sameId = namesStored || typeof aid !== 'string' ? undefined
      : list.find((p) => typeof p.id === 'string' && p.id.toUpperCase() === aid.toUpperCase());
    // An active id that names an entry the bar does not show is left as stored.
    if (!namesStored) await barStore.set({ corvella_active_template: (sameId || list[0]).id });
    aid = (sameId || list[0]).id;
  }
  lastRead = { list, aid, pos };
  return { record: { ...lastRead, kept: read.kept }, cache: true };
}

/** The palettes in stored order, the active palette's id and the stored bar position. */
export async function ensureState() {
  if (barState.stateCache) return copyState(barState.stateCache);
  if (!barState.stateLoading) {
    const loading = (async () => {
      try {
        const { record, cache } = await loadState();
        if (cache && barState.stateLoading === loading) barState.stateCache = record;
        return record;
      } catch (error) {
        console.error('Error ensuring state:', error);
        return fallbackState();
      } finally {
        if (barState.stateLoading === loading) barState.stateLoading = null;
      }
    })();
    barState.stateLoading = loading;
  }
  const record = await barState.stateLoading;
  return { ...copyState(record), ...(record.unreadable ? { unreadable: true, keptAt: record.keptAt, keptFiles: record.keptFiles || [] } : {}) };
}

/** Notes palettes just read from the store and drawn without going through `ensureState`. */
export function notePalettesRead(list, aid) {
  lastRead = { list, aid, pos: lastRead?.pos ?? null };
}

/** Drops the cached state and the read in flight, so the next read goes to the store. */
export function dropState() {
  barState.stateCache = null;
  barState.stateLoading = null;
}

/** The palette on the bar: the active one, else the first. */
export function activePalette(state) {
  return state.list.find((p) => p.id === state.aid) || state.list[0] || null;
}

const RECENT_PATTERN = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;

function recentFrom(list) {
  if (!Array.isArray(list)) return [];
  return list
    .filter((entry) => typeof entry === 'string' && RECENT_PATTERN.test(entry.trim()))
    .map((entry) => entry.trim().toUpperCase());
}

export async function loadRecentColors() {
  try {
    return recentFrom((await barStore.get(['corvella_recent_colors'])).corvella_recent_colors);
  } catch {
    return [];
  }
}

export async function rememberRecentColor(hex) {
  try {
    if (typeof hex !== 'string' || !RECENT_PATTERN.test(hex.trim())) return;
    const canonical = hex.trim().toUpperCase();
    const stored = await barStore.get(['corvella_recent_colors']);
    // A list that could not be read is left as it is rather than replaced by one colour.
    if (isFailedRead(stored)) return;
    const previous = recentFrom(stored.corvella_recent_colors).filter((entry) => entry !== canonical);
    await barStore.set({ corvella_recent_colors: [canonical, ...previous].slice(0, RECENT_LIMIT) });
  } catch {
    // recent colours are a convenience
  }
}

export function withoutColor(list, paletteId, colorId) {
  const index = list.findIndex((p) => p.id === paletteId);
  if (index < 0) return list;
  const palette = list[index];
  const colors = Array.isArray(palette.colors) ? palette.colors : [];
  if (!colors.some((c) => c.id === colorId)) return list;
  const next = list.slice();
  next[index] = { ...palette, colors: colors.filter((c) => c.id !== colorId) };
  return next;
}

export function withPaletteName(list, paletteId, name) {
  const index = list.findIndex((p) => p.id === paletteId);
  if (index < 0) return list;
  const next = list.slice();
  next[index] = { ...list[index], name };
  return next;
}

export function startsHidden({ desktopConnected = false, manualShowOnly = false, storedVisible = true } = {}) {
  if (desktopConnected || manualShowOnly) return true;
  return storedVisible === false;
}

export function remembersVisibility({ manualShowOnly = false } = {}) {
  return manualShowOnly === false;
}

export async function rememberBarVisible(visible) {
  try {
    if (!remembersVisibility({ manualShowOnly: barState.manualShowOnlyOn })) return;
    await barStore.set({ corvella_bar_visible: Boolean(visible) });
  } catch {
    // ignored
  }
}

export async function storedBarVisible() {
  try {
    const stored = await barStore.get(['corvella_bar_visible']);
    return stored.corvella_bar_visible !== false;
  } catch {
    return true;
  }
}

// The edge tab that reopens a hidden bar belongs to the browser build; the desktop never shows it.
export function showsReopenHandle() { return Boolean(platformAdapter.caps.reopenHandle); }
export function showReopenHandle() { if (!platformAdapter.caps.reopenHandle) return; }
export function removeReopenHandle() {}
export function updateReopenHandle(hidden) { if (hidden) showReopenHandle(); else removeReopenHandle(); }
export async function isToolbarIconPinned() { return platformAdapter.toolbarIconPinned(); }
