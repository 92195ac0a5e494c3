// The bar's palette state and its one path to the store: palettes, active palette and
// position (made or repaired on the way), recent colours, and whether the bar starts hidden.

import { platformAdapter, isFailedRead, keptDamagedStore } from '../platform/index.js';
import { completeColorRecord } from '../colour/index.js';
import { newId } from '../utils/new-id.js';

export { newId };

export const RECENT_LIMIT = 8;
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

export const barStore = {
  get: (keys) => platformAdapter.storage.get(keys),
  async set(data) {
    let stored = false;
    if (writesStandIn(data)) {
      console.error('Palettes not saved:', new Error('the stored palettes could not be read, so nothing is written over them'));
    } else {
      stored = await platformAdapter.storage.set(data);
    }
    barState.stateCache = null;
    return stored;
  },
};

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
  return { list: record.list, aid: record.aid, pos: record.pos };
}

function fallbackState(extra = {}) {
  const list = standInPalettes(Boolean(extra.keptAt));
  return { list, aid: list[0].id, pos: null, ...extra };
}

function repairPalettes(list) {
  let changed = false;
  const repaired = list.map((palette) => {
    if (!palette || typeof palette !== 'object' || Array.isArray(palette)) throw new TypeError('A stored palette is not an object');
    if (!Array.isArray(palette.colors)) {
      const old = palette.colors && typeof palette.colors === 'object' ? palette.colors : {};
      changed = true;
      const made = (name, hex, fallback) => ({
        id: newId(), name, hex: hex || fallback, isAutoNamed: false, isLocked: false, dividerBefore: false, dividerLabel: '',
      });
      return {
        ...palette,
        colors: [
          made('Primary', old.primary, '#F5F5F5'),
          made('Secondary', old.secondary, '#E5E5E5'),
          made('Accent', old.accent, '#D4D4D4'),
        ],
      };
    }
    const next = { ...palette, colors: palette.colors.map((c) => completeColorRecord(c)) };
    if (!('isLocked' in palette)) {
      next.isLocked = false;
      changed = true;
    }
    return next;
  });
  return { list: repaired, changed };
}

async function loadState() {
  const stored = await barStore.get(['corvella_templates', 'corvella_active_template', 'corvella_position']);
  if (isFailedRead(stored)) {
    // A read that failed is not a first start: show stand-ins and write nothing.
    const keptAt = keptDamagedStore(stored);
    if (keptAt && lastRead) return { record: { ...copyState(lastRead), unreadable: true, keptAt }, cache: false };
    return { record: fallbackState({ unreadable: true, keptAt }), cache: false };
  }
  let list = stored.corvella_templates;
  let aid = stored.corvella_active_template;
  if (!Array.isArray(list) || list.length === 0) {
    list = starterPalettes();
    aid = list[0].id;
    await barStore.set({ corvella_templates: list, corvella_active_template: aid });
  } else {
    const repaired = repairPalettes(list);
    list = repaired.list;
    if (repaired.changed) await barStore.set({ corvella_templates: list });
  }
  if (typeof aid !== 'string' || !list.some((p) => p.id === aid)) {
    aid = list[0].id;
    await barStore.set({ corvella_active_template: aid });
  }
  lastRead = { list, aid, pos: stored.corvella_position ?? null };
  return { record: lastRead, cache: true };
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
  return { ...copyState(record), ...(record.unreadable ? { unreadable: true, keptAt: record.keptAt } : {}) };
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
