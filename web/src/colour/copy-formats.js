// Copy formats: the texts a colour can be copied as, and the per-format copy count.

import { hexToHSL, roundHalfUp } from './colour-text.js';

export const COPY_STATS_KEY = 'corvella_copy_stats';
export const DEFAULT_COPY_FORMAT = 'hex';

export const copyFormats = Object.freeze([
  Object.freeze({ id: 'hex', label: 'HEX', example: '#FF5733' }),
  Object.freeze({ id: 'hex-no-hash', label: 'HEX (no #)', example: 'FF5733' }),
  Object.freeze({ id: 'rgb', label: 'RGB', example: 'rgb(255, 87, 51)' }),
  Object.freeze({ id: 'hsl', label: 'HSL', example: 'hsl(11, 100%, 60%)' }),
  Object.freeze({ id: 'css-var', label: 'CSS Variable', example: '--primary: #FF5733' }),
  Object.freeze({ id: 'tailwind', label: 'Tailwind', example: 'bg-[#FF5733]' }),
]);

const COPYABLE_HEX = /^#?([0-9A-Fa-f]{3}|[0-9A-Fa-f]{6})$/;
const NORMALISED_HEX = /^#[0-9A-F]{6}$/;

/** "#RRGGBB" for hex-like text; other text unchanged; a non-text value gives "". */
export function normalizeHexForCopy(value) {
  if (typeof value !== 'string') return '';
  const match = COPYABLE_HEX.exec(value.trim());
  if (!match) return value;
  let digits = match[1];
  if (digits.length === 3) digits = digits[0] + digits[0] + digits[1] + digits[1] + digits[2] + digits[2];
  return '#' + digits.toUpperCase();
}

/** Channels { r, g, b } of a normalised colour. */
export function hexToRgb(colour) {
  let digits = String(colour ?? '').replace('#', '');
  if (digits.length === 3) digits = digits[0] + digits[0] + digits[1] + digits[1] + digits[2] + digits[2];
  return {
    r: parseInt(digits.slice(0, 2), 16),
    g: parseInt(digits.slice(2, 4), 16),
    b: parseInt(digits.slice(4, 6), 16),
  };
}

export function formatRgb(colour) {
  const { r, g, b } = hexToRgb(colour);
  return `rgb(${r}, ${g}, ${b})`;
}

export function formatHsl(colour) {
  const hsl = hexToHSL(colour);
  if (!hsl) return String(colour ?? '');
  return `hsl(${roundHalfUp(hsl.h)}, ${roundHalfUp(hsl.s * 100)}%, ${roundHalfUp(hsl.l * 100)}%)`;
}

/** A CSS custom-property name made from a colour name. */
export function cssVariableSlug(name) {
  const text = name === undefined || name === null ? '' : String(name);
  const slug = text.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
  return slug === '' ? 'color' : slug;
}

/** The clipboard text of a colour in one copy format. */
export function formatColorForCopy(colour, formatId, colorName) {
  const hex = normalizeHexForCopy(colour);
  if (!NORMALISED_HEX.test(hex)) return hex;
  switch (formatId) {
    case 'hex-no-hash':
      return hex.slice(1);
    case 'rgb':
      return formatRgb(hex);
    case 'hsl':
      return formatHsl(hex);
    case 'css-var':
      return `--${cssVariableSlug(colorName)}: ${hex}`;
    case 'tailwind':
      return `bg-[${hex}]`;
    default:
      return hex;
  }
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** Counts one copy in a format in the store; resolves to the new counts, or {} on failure. */
export async function countCopyFormatUse(formatId, store) {
  try {
    const found = await store.get([COPY_STATS_KEY]);
    const value = isPlainObject(found) ? found[COPY_STATS_KEY] : undefined;
    let stats;
    if (value === undefined || value === null || value === '') stats = {};
    else if (isPlainObject(value)) stats = { ...value };
    else return {};
    const key = String(formatId);
    const previous = Object.prototype.hasOwnProperty.call(stats, key) ? Number(stats[key]) : 0;
    Object.defineProperty(stats, key, {
      value: (Number.isFinite(previous) ? previous : 0) + 1,
      enumerable: true,
      writable: true,
      configurable: true,
    });
    await store.set({ [COPY_STATS_KEY]: stats });
    return stats;
  } catch {
    return {};
  }
}
