// Adding palettes from outside and making new ones in the bar: one addition at a time, each
// re-reading the palettes just before it writes, so additions never lose each other; a write
// the store refused is reported, never taken for success.
import { barStore, dropState, ensureState, lastWriteRefusal, newId } from '../bar/state.js';
import { paletteLimitText } from '../bar/store-limits.js';
import { refreshBar } from '../bar/bar.js';
import { toast } from '../bar/toast.js';
import { alreadyHaveText, importedText, matchOrCreatePalette } from './palette-file.js';
import { uniquePaletteName } from './unique-name.js';

export const notAddedText = "Couldn't add the palette";

/** What the user is told when a new palette was not stored, with the store's reason when it gave one. */
export function notAddedTextFor(reason) {
  if (!reason) return notAddedText;
  if (reason === paletteLimitText()) return reason;
  return `${notAddedText}: ${reason}`;
}

/** The store refused the write of a new palette; `userText` says so, and why. */
export class PaletteNotAddedError extends Error {
  constructor(reason = '') {
    super('The new palette could not be stored');
    this.name = 'PaletteNotAddedError';
    this.userText = notAddedTextFor(reason);
  }
}

let tail = Promise.resolve();

/** Runs additions one after another; a failed one never stops the next. */
export function oneAddition(task) {
  const run = tail.then(() => task());
  tail = run.catch(() => {});
  return run;
}

/** The palettes as stored right now (not a cached copy); throws when they cannot be read. */
async function freshPalettes() {
  dropState();
  const state = await ensureState();
  if (state.unreadable) throw new Error('The palettes could not be read');
  return state.list;
}

async function showOnBar(data) {
  const stored = await barStore.set(data);
  dropState();
  await refreshBar();
  return stored;
}

/** Adds a palette that came from a file or a link: "existing" or "added"; throws when it cannot be stored. */
export function addPalette(parsed, { severalFiles = false, announceAdded = true } = {}) {
  return oneAddition(async () => {
    const list = await freshPalettes();
    const outcome = matchOrCreatePalette(parsed, list, newId);
    if (outcome.existing) {
      await showOnBar({ corvella_active_template: outcome.existing.id });
      toast(alreadyHaveText(severalFiles));
      return 'existing';
    }
    const { template } = outcome;
    if (!(await showOnBar({ corvella_templates: [...list, template], corvella_active_template: template.id }))) {
      throw new PaletteNotAddedError(lastWriteRefusal());
    }
    if (announceAdded) toast(importedText(template.name, severalFiles));
    return 'added';
  });
}

/**
 * Stores a palette made in the bar (dark version, scheme, extraction) under a counted unique
 * name and shows it; toasts "Created …" or, when the store refused it, "Couldn't add the palette".
 * `build(name)` makes the palette's record. Answers whether it was stored.
 */
export function createPalette(wantedName, build) {
  return oneAddition(async () => {
    let stored = false;
    let name = '';
    let reason = '';
    try {
      const list = await freshPalettes();
      name = uniquePaletteName(wantedName, list.map((p) => p?.name), 'counted');
      const palette = build(name);
      stored = await showOnBar({ corvella_templates: [...list, palette], corvella_active_template: palette.id });
      if (!stored) reason = lastWriteRefusal();
    } catch (error) {
      console.error('Could not create the palette:', error);
      stored = false;
    }
    toast(stored ? `Created "${name}"` : notAddedTextFor(reason), stored ? 'done' : 'notice');
    return stored;
  });
}
