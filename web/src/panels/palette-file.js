// Palette files: the `.corvella` text the bar writes, the strict reader with one message per
// refusal, and how a read palette is matched against the stored ones. Lengths are UTF-16 units.
import { generateColorName, uniqueColorName } from '../colour/index.js';
import { cutText } from '../bar/cut-text.js';
import { uniquePaletteName } from './unique-name.js';

export { uniquePaletteName };

export const paletteFileExtension = 'corvella';
export const nameStyles = Object.freeze({ bracketed: 'bracketed', counted: 'counted' });

export const paletteFileLimits = Object.freeze({
  maxBytes: 1048576,
  maxPaletteName: 100,
  maxColors: 200,
  maxColorName: 100,
  maxGroupLabel: 40,
});

export const paletteFileMessages = Object.freeze({
  tooLarge: 'File is too large. Maximum size is 1 MB.',
  paletteNameTooLong: 'Palette name is too long. Maximum 100 characters.',
  tooManyColors: 'Palette has too many colors. Maximum 200.',
  notAPaletteFile: "That isn't a Corvella palette file.",
  noReadableColors: 'That file has no colors Corvella can read.',
});

/** The default file name the save dialog offers. */
export function paletteFileName(name) {
  // eslint-disable-next-line no-control-regex
  const safe = String(name ?? '').replace(/[/\\:*?"<>|\u0000-\u001f]/g, '-').trim();
  return `${safe || 'Palette'}.${paletteFileExtension}`;
}

/** The file's text: two-space JSON in the fixed member order, no final line break. */
export function serializePaletteFile(palette, now = Date.now()) {
  const colors = (Array.isArray(palette?.colors) ? palette.colors : []).map((color) => {
    const entry = { name: color.name ?? '', hex: color.hex ?? '' };
    if (color.dividerBefore === true) {
      entry.dividerBefore = true;
      entry.dividerLabel = typeof color.dividerLabel === 'string' ? color.dividerLabel : '';
    }
    return entry;
  });
  const file = { name: palette?.name ?? '', colors, exportedAt: new Date(now).toISOString(), version: '2.0' };
  return JSON.stringify(file, null, 2);
}

/** Lone surrogates (possible through JSON escapes) become U+FFFD; the store refuses them. */
export function wellFormedText(text) {
  if (typeof text.toWellFormed === 'function') return text.toWellFormed();
  return text.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');
}

const refuse = (key) => ({ ok: false, message: paletteFileMessages[key] });
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** The palette a file's text holds, `ok` true; or `ok` false with the refusal's message. */
export function parsePaletteFile(text, { byteLength } = {}) {
  if (byteLength !== undefined && byteLength !== null && byteLength > paletteFileLimits.maxBytes) return refuse('tooLarge');
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return refuse('notAPaletteFile');
  }
  if (!isObject(value) || typeof value.name !== 'string' || value.name.trim() === '' || !Array.isArray(value.colors)) {
    return refuse('notAPaletteFile');
  }
  const name = wellFormedText(value.name);
  if (name.length > paletteFileLimits.maxPaletteName) return refuse('paletteNameTooLong');
  if (value.colors.length > paletteFileLimits.maxColors) return refuse('tooManyColors');
  const names = [];
  const colors = [];
  for (const entry of value.colors) {
    if (!isObject(entry) || typeof entry.hex !== 'string') continue;
    const match = /^#?([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.exec(entry.hex.trim());
    if (!match) continue;
    let digits = match[1].toUpperCase();
    if (digits.length === 3) digits = digits.replace(/./g, (d) => d + d);
    const hex = `#${digits}`;
    let colorName;
    let isAutoNamed;
    if (typeof entry.name === 'string' && entry.name.trim() !== '') {
      colorName = cutText(wellFormedText(entry.name.trim()), paletteFileLimits.maxColorName);
      isAutoNamed = false;
    } else {
      colorName = uniqueColorName(generateColorName(hex), names);
      isAutoNamed = true;
    }
    names.push(colorName);
    const dividerBefore = entry.dividerBefore === true;
    const dividerLabel = dividerBefore && typeof entry.dividerLabel === 'string'
      ? cutText(wellFormedText(entry.dividerLabel), paletteFileLimits.maxGroupLabel)
      : '';
    colors.push({ name: colorName, hex, isAutoNamed, dividerBefore, dividerLabel });
  }
  if (colors.length === 0) return refuse('noReadableColors');
  return { ok: true, name, colors };
}

const hexKey = (hex) => String(hex ?? '').trim().toUpperCase().replace(/^#/, '');

/** Whether two colour lists are the same palette's colours (hex, name and group marks). */
export function sameColorList(a, b) {
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  return a.every((x, i) => {
    const y = b[i];
    if (hexKey(x?.hex) !== hexKey(y?.hex) || x?.name !== y?.name) return false;
    const xs = x?.dividerBefore === true;
    if (xs !== (y?.dividerBefore === true)) return false;
    return !xs || (x.dividerLabel ?? '') === (y.dividerLabel ?? '');
  });
}

/** The identical stored palette (`existing`), or a new palette ready to store (`template`). */
export function matchOrCreatePalette(parsed, stored, makeId) {
  const list = Array.isArray(stored) ? stored : [];
  const existing = list.find((p) => p && p.name === parsed.name && sameColorList(p.colors, parsed.colors));
  if (existing) return { existing };
  const template = {
    id: makeId(),
    name: uniquePaletteName(parsed.name, list.map((p) => p?.name), nameStyles.bracketed),
    isLocked: false,
    colors: parsed.colors.map((c) => ({
      id: makeId(),
      name: c.name,
      hex: c.hex,
      isAutoNamed: c.isAutoNamed === true,
      isLocked: false,
      dividerBefore: c.dividerBefore === true,
      dividerLabel: c.dividerBefore === true ? (c.dividerLabel ?? '') : '',
    })),
  };
  return { template };
}

export function saveResultText({ saved = false, failed = false } = {}) {
  if (failed) return "Couldn't save the palette";
  if (saved) return 'Palette saved';
  return undefined;
}

export function alreadyHaveText(severalFiles = false) {
  return severalFiles ? 'You already have this palette. One file at a time.' : 'You already have this palette.';
}

export function importedText(name, severalFiles = false) {
  const text = `Imported "${name}"`;
  return severalFiles ? `${text}. One file at a time.` : text;
}
