// What a locked palette or colour refuses, and the sentences the bar refuses with.
import { normalizeHex } from '../colour/index.js';

const paletteRefusals = Object.freeze({
  addColor: 'Unlock this palette to add colors',
  moveColor: 'Unlock this palette to move colors',
  editColor: 'Unlock this palette to edit colors',
  deleteColor: 'Unlock this palette to edit colors',
  renamePalette: 'Unlock this palette to rename it',
  deletePalette: 'Unlock this palette to delete it',
  changeGroups: 'Unlock this palette to change groups',
});

const colorRefusals = Object.freeze({
  moveColor: 'Unlock this color to move it',
  deleteColor: 'Unlock this color to delete it',
});

export const LAST_PALETTE = "There's only one palette left";
export const LAST_COLOR = 'A palette needs at least one color';
export const NAME_NEEDED = 'A color needs a name';
export const BAD_HEX = "That isn't a hex color. Use the form #RRGGBB, like #FFAA33.";

const own = (table, key) => (Object.prototype.hasOwnProperty.call(table, key) ? table[key] : null);

export function lockRefusal(action, paletteIsLocked = false, colorIsLocked = false) {
  if (paletteIsLocked) return own(paletteRefusals, action);
  if (colorIsLocked) return own(colorRefusals, action);
  return null;
}

export function deletePaletteRefusal(paletteIsLocked = false, paletteCount = 0) {
  return lockRefusal('deletePalette', paletteIsLocked) || (paletteCount <= 1 ? LAST_PALETTE : null);
}

export function deleteColorRefusal(paletteIsLocked = false, colorIsLocked = false, colorCount = 0) {
  return lockRefusal('deleteColor', paletteIsLocked, colorIsLocked) || (colorCount <= 1 ? LAST_COLOR : null);
}

export function validateColorEdit(name = '', hex = '') {
  if (String(name ?? '').trim() === '') return NAME_NEEDED;
  return normalizeHex(hex) ? null : BAD_HEX;
}

export function editorButtonStates(paletteIsLocked = false, colorIsLocked = false) {
  return {
    deleteDisabled: Boolean(paletteIsLocked),
    saveDisabled: Boolean(paletteIsLocked || colorIsLocked),
    cancelDisabled: false,
  };
}
