// Saving the palette on the bar as a `.corvella` file and opening one, chosen or dropped.
import { platformAdapter } from '../platform/index.js';
import { activePalette, ensureState } from '../bar/state.js';
import { toast } from '../bar/toast.js';
import { paletteFileLimits, paletteFileMessages, paletteFileName, parsePaletteFile, serializePaletteFile } from './palette-file.js';
import { addPalette, notAddedText, PaletteNotAddedError } from './add-palette.js';

/** Reads, checks and adds one palette file; never fails outward. Answers the outcome for tests. */
export async function importPaletteFile(file, severalFiles = false) {
  // A good file that cannot be added (the store unreadable, a write refused) is not called a bad file.
  let adding = false;
  try {
    if (!file) throw new Error('No file was given');
    // A file's size is checked before it is read, so a huge drop is never read into memory.
    if (typeof file.size === 'number' && file.size > paletteFileLimits.maxBytes) {
      toast(paletteFileMessages.tooLarge, 'notice');
      return 'refused';
    }
    const text = await file.text();
    const parsed = parsePaletteFile(text, { byteLength: file.size });
    if (!parsed.ok) {
      toast(parsed.message, 'notice');
      return 'refused';
    }
    adding = true;
    return await addPalette(parsed, { severalFiles });
  } catch (error) {
    console.error('Import error:', error);
    toast(adding || error instanceof PaletteNotAddedError ? error?.userText || notAddedText : paletteFileMessages.notAPaletteFile, 'notice');
    return 'failed';
  }
}

/** Opens the web view's file chooser for one palette file and imports it; cancelling does nothing. */
export function pickPaletteFile() {
  const input = document.createElement('input');
  input.type = 'file';
  input.accept = '.corvella,application/json';
  input.multiple = false;
  input.style.display = 'none';
  const done = () => input.remove();
  input.addEventListener('change', () => {
    const file = input.files && input.files[0];
    done();
    if (file) importPaletteFile(file, false);
  }, { once: true });
  input.addEventListener('cancel', done, { once: true });
  document.body.appendChild(input);
  input.click();
  return input;
}

/** Saves the palette on the bar through the shell's save dialog; never fails outward. */
export async function exportActivePalette() {
  try {
    const palette = activePalette(await ensureState()) || { name: '', colors: [] };
    const text = serializePaletteFile(palette, Date.now());
    const saved = await platformAdapter.files.savePalette(paletteFileName(palette.name), text);
    if (saved) toast('Palette saved');
    return saved;
  } catch (error) {
    console.error('Export error:', error);
    toast("Couldn't save the palette", 'notice');
    return false;
  }
}
