// Reading and saving the settings object; settings that could not be read are never overwritten.
import { barStore } from './state.js';
import { isFailedRead } from '../platform/index.js';
import { applyTheme } from './theme.js';
import { toast } from './toast.js';

export const defaultSettings = Object.freeze({ theme: 'system' });

let canSave = true;

/** The settings a read gives, and whether a later save may write them back. */
export function settingsFromRead(ok, value) {
  // An array is not a settings object: choices saved into it would be lost.
  const settings = ok && value && typeof value === 'object' && !Array.isArray(value) ? value : { ...defaultSettings };
  return { settings, canSave: Boolean(ok) };
}

export async function loadSettings() {
  let ok = true;
  let value;
  try {
    const stored = await barStore.get(['corvella_settings']);
    ok = !isFailedRead(stored);
    value = stored.corvella_settings;
  } catch {
    ok = false;
  }
  const outcome = settingsFromRead(ok, value);
  canSave = outcome.canSave;
  return outcome.settings;
}

/** Stores the whole settings object and applies its theme; refuses after a failed read. Answers whether it was stored. */
export async function saveSettings(settings) {
  if (!canSave) {
    toast("Couldn't save your settings");
    return false;
  }
  const stored = await barStore.set({ corvella_settings: settings });
  if (!stored) {
    toast("Couldn't save your settings");
    return false;
  }
  applyTheme(settings?.theme);
  return true;
}
