// Palette links: the payload that carries a whole palette in the address, its limits and
// error reasons, the accepted link forms and the share texts. Lengths are UTF-16 code units.

export const paletteLinkVersion = '1';
// The maker's palette page; longer than "corvella://import#", so every share link that fits
// the length limit is also a valid import link.
export const paletteLinkBase = 'https://corvella.app/p/#';
export const importLinkPattern = /^corvella:\/\/import\/?#/i;

export const paletteLinkLimits = Object.freeze({
  maxColors: 40,
  maxTemplateName: 60,
  maxColorName: 40,
  maxGroupLabel: 40,
  maxUrlLength: 2000,
});

export const linkDialogTexts = Object.freeze({
  dialogName: 'Open in Corvella',
  eyebrow: 'Someone shared a palette',
  note: "Adding it makes a new palette in your Corvella. Your existing palettes aren't changed.",
  cancel: 'Cancel',
  add: 'Add to Corvella',
  refused: "That link isn't a Corvella palette.",
  groupDivider: 'Group divider',
});

export const linkShareTexts = Object.freeze({
  copied: 'Link copied — anyone can open it in Corvella',
  cannotMake: "Couldn't make a link for this palette",
  copyFailed: 'Failed to copy link',
});

export class PaletteLinkError extends Error {
  constructor(reason) {
    super(`Palette link ${reason}`);
    this.name = 'PaletteLinkError';
    this.reason = reason;
  }
}

const fail = (reason) => { throw new PaletteLinkError(reason); };

/** "#" and six upper-case digits; "bad hex" unless six hexadecimal digits with an optional "#". */
export function linkHex(text) {
  if (typeof text !== 'string') fail('bad hex');
  const match = /^#?([0-9a-fA-F]{6})$/.exec(text);
  if (!match) fail('bad hex');
  return `#${match[1].toUpperCase()}`;
}

const isBlank = (value) => typeof value !== 'string' || value.trim() === '';

/** Throws the first limit the palette breaks, in the fixed order of the rules. */
export function checkLinkPalette(palette) {
  const colors = palette?.colors;
  if (!Array.isArray(colors) || colors.length === 0) fail('malformed');
  if (colors.length > paletteLinkLimits.maxColors) fail('too many colors');
  if (isBlank(palette.name)) fail('empty name');
  if (palette.name.length > paletteLinkLimits.maxTemplateName) fail('palette name too long');
  for (const color of colors) {
    if (typeof color?.name !== 'string' || color.name === '') fail('empty name');
    if (color.name.length > paletteLinkLimits.maxColorName) fail('color name too long');
    if (typeof color.dividerLabel === 'string' && color.dividerLabel.length > paletteLinkLimits.maxGroupLabel) fail('group label too long');
  }
}

function decodePart(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return fail('malformed');
  }
}

/** The decoded palette of a link text (the payload after its first "#"), or `PaletteLinkError`. */
export function decodePaletteLink(text) {
  if (typeof text !== 'string' || text === '') fail('empty');
  if (text.length > paletteLinkLimits.maxUrlLength) fail('too long');
  const hash = text.indexOf('#');
  const fields = (hash >= 0 ? text.slice(hash + 1) : text).split(';');
  if (fields.length !== 3) fail('malformed');
  if (fields[0] !== paletteLinkVersion) fail('unknown version');
  const name = decodePart(fields[1]);
  if (name.trim() === '') fail('empty name');
  if (fields[2] === '') fail('malformed');
  const colors = fields[2].split(',').map((raw) => {
    let item = raw;
    // Links whose bars were escaped on the way read like plain ones.
    if (/^%7C/i.test(item)) item = item.replace(/%7C/gi, '|');
    let dividerBefore = false;
    let dividerLabel = '';
    if (item.startsWith('|')) {
      dividerBefore = true;
      item = item.slice(1);
      const bar = item.indexOf('|');
      if (bar >= 0) {
        dividerLabel = decodePart(item.slice(0, bar));
        if (dividerLabel === '') fail('malformed');
        item = item.slice(bar + 1);
      }
    }
    const parts = item.split(':');
    if (parts.length !== 2 || parts[0].includes('|')) fail('malformed');
    const colorName = decodePart(parts[0]);
    if (colorName === '') fail('empty name');
    return { name: colorName, hex: linkHex(parts[1]), dividerBefore, dividerLabel };
  });
  const palette = { name, colors };
  checkLinkPalette(palette);
  return palette;
}

// The palette as a link keeps it: group labels only on group starts, colours as "#RRGGBB".
function linkShape(palette) {
  return {
    name: palette.name,
    colors: palette.colors.map((c) => ({
      name: c.name,
      hex: linkHex(String(c.hex ?? '')),
      dividerBefore: Boolean(c.dividerBefore),
      dividerLabel: c.dividerBefore && typeof c.dividerLabel === 'string' ? c.dividerLabel : '',
    })),
  };
}

/** The share link of a palette, or `PaletteLinkError`; refuses a link that would read back differently. */
export function encodePaletteLink(palette) {
  checkLinkPalette(palette);
  const items = palette.colors.map((color) => {
    let mark = '';
    if (color.dividerBefore) {
      mark = '|';
      if (typeof color.dividerLabel === 'string' && color.dividerLabel !== '') mark += `${encodeURIComponent(color.dividerLabel)}|`;
    }
    return `${mark}${encodeURIComponent(color.name)}:${linkHex(String(color.hex ?? '')).slice(1)}`;
  });
  const link = `${paletteLinkBase}${paletteLinkVersion};${encodeURIComponent(palette.name)};${items.join(',')}`;
  if (link.length > paletteLinkLimits.maxUrlLength) fail('too long');
  let decoded;
  try {
    decoded = decodePaletteLink(link);
  } catch {
    decoded = null;
  }
  if (!decoded || JSON.stringify(decoded) !== JSON.stringify(linkShape(palette))) fail('malformed');
  return link;
}

/** The share text for a failure to make a link. */
export function linkErrorText(error) {
  const limits = paletteLinkLimits;
  switch (error?.name === 'PaletteLinkError' ? error.reason : '') {
    case 'too many colors': return `Links hold up to ${limits.maxColors} colors`;
    case 'palette name too long': return `The palette name is too long for a link (${limits.maxTemplateName} characters max)`;
    case 'color name too long': return `A color name is too long for a link (${limits.maxColorName} characters max)`;
    default: return linkShareTexts.cannotMake;
  }
}

/** The decoded palette of an accepted `corvella` link, or null. */
export function parseImportLink(text) {
  if (typeof text !== 'string' || !importLinkPattern.test(text)) return null;
  try {
    return decodePaletteLink(text);
  } catch {
    return null;
  }
}

export function colorCountText(count) {
  return `${count} ${count === 1 ? 'color' : 'colors'}`;
}
