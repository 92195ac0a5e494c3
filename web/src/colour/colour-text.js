// Colour text: readers that turn colour text into "#RRGGBB", RGB/HSL conversion
// and the completion of stored colour records. Every function is total.

import { newId } from './new-id.js';

const HEX6 = /^[0-9A-F]{6}$/;
const HEX_DIGITS = /^[0-9A-Fa-f]+$/;

/** Whole number, halves rounded up. */
export function roundHalfUp(value) {
  return Math.round(value);
}

const HEX_BYTES = Array.from({ length: 256 }, (_, n) => n.toString(16).toUpperCase().padStart(2, '0'));

/** Two upper-case hexadecimal digits of a channel (rounded, kept within 0–255). */
export function toHexByte(value) {
  const n = Math.round(Number(value));
  if (n >= 0 && n <= 255) return HEX_BYTES[n];
  return n > 255 ? 'FF' : '00';
}

/** "#" plus the text without its first "#", upper-cased; no validation. */
export function toUpperHex(text) {
  const value = text === undefined || text === null ? '' : String(text);
  return '#' + value.replace('#', '').toUpperCase();
}

/** Trimmed 3- or 6-digit hex, "#" optional, as "#RRGGBB"; null otherwise. */
export function normalizeHex(text) {
  if (typeof text !== 'string') return null;
  let value = text.trim();
  if (value.startsWith('#')) value = value.slice(1);
  if ((value.length !== 3 && value.length !== 6) || !HEX_DIGITS.test(value)) return null;
  if (value.length === 3) value = value[0] + value[0] + value[1] + value[1] + value[2] + value[2];
  return '#' + value.toUpperCase();
}

/**
 * The six upper-case digits of a colour read without trimming: the first "#"
 * is removed wherever it stands, 3 digits are doubled. null when unreadable.
 */
export function readHexDigits(text) {
  if (text === undefined || text === null) text = '';
  if (typeof text !== 'string') return null;
  let value = text.replace('#', '').toUpperCase();
  if (value.length === 3) value = value[0] + value[0] + value[1] + value[1] + value[2] + value[2];
  return HEX6.test(value) ? value : null;
}

/** HSL record { h, s, l } of a colour, or null. */
export function hexToHSL(text) {
  const digits = readHexDigits(text);
  if (digits === null) return null;
  const r = parseInt(digits.slice(0, 2), 16) / 255;
  const g = parseInt(digits.slice(2, 4), 16) / 255;
  const b = parseInt(digits.slice(4, 6), 16) / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return { h: 0, s: 0, l };
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let sector;
  if (max === r) sector = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) sector = (b - r) / d + 2;
  else sector = (r - g) / d + 4;
  return { h: (sector / 6) * 360, s, l };
}

/** The channel byte (0–255) that a channel value in 0–255 rounds to; halves up, clamped, NaN as 0. */
export function channelByte(value) {
  const n = Math.round(Number(value));
  if (n >= 0 && n <= 255) return n;
  return n > 255 ? 255 : 0;
}

/** The three channel bytes of a hue in degrees (any value) and saturation, lightness in 0–1, written into `out`. */
export function hslToBytes(h, s, l, out = [0, 0, 0]) {
  const hue = ((Number(h) % 360) + 360) % 360;
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const x = c * (1 - Math.abs(((hue / 60) % 2) - 1));
  const m = l - c / 2;
  let r;
  let g;
  let b;
  if (hue < 60) { r = c; g = x; b = 0; }
  else if (hue < 120) { r = x; g = c; b = 0; }
  else if (hue < 180) { r = 0; g = c; b = x; }
  else if (hue < 240) { r = 0; g = x; b = c; }
  else if (hue < 300) { r = x; g = 0; b = c; }
  else { r = c; g = 0; b = x; }
  out[0] = channelByte((r + m) * 255);
  out[1] = channelByte((g + m) * 255);
  out[2] = channelByte((b + m) * 255);
  return out;
}

/** "#RRGGBB" of a hue in degrees (any value) and saturation, lightness in 0–1. */
export function hslToHex(h, s, l) {
  const [r, g, b] = hslToBytes(h, s, l);
  return '#' + HEX_BYTES[r] + HEX_BYTES[g] + HEX_BYTES[b];
}

/** The arguments of a colour function: 3 or 4 texts, or null. */
export function splitColorArguments(text) {
  if (typeof text !== 'string') return null;
  const slash = text.indexOf('/');
  const before = slash < 0 ? text : text.slice(0, slash);
  const args = before.split(/\s*,\s*|\s+/).filter((piece) => piece !== '');
  if (slash >= 0) {
    const rest = text.slice(slash + 1);
    const second = rest.indexOf('/');
    args.push((second < 0 ? rest : rest.slice(0, second)).trim());
  }
  return args.length === 3 || args.length === 4 ? args : null;
}

/** One rgb() channel as 0–255, or null. */
export function parseRgbChannel(text) {
  if (typeof text !== 'string') return null;
  const percent = /^(-?[0-9.]+)%$/.exec(text);
  if (percent) {
    const p = parseFloat(percent[1]);
    if (Number.isNaN(p)) return null;
    return roundHalfUp((Math.min(100, Math.max(0, p)) / 100) * 255);
  }
  if (!/^-?[0-9.]+$/.test(text)) return null;
  const n = parseFloat(text);
  if (Number.isNaN(n)) return null;
  return roundHalfUp(Math.min(255, Math.max(0, n)));
}

/** An unsigned percentage as 0–1, or null. */
export function parsePercentage(text) {
  if (typeof text !== 'string') return null;
  const match = /^([0-9.]+)%$/.exec(text);
  if (!match) return null;
  const p = parseFloat(match[1]);
  if (Number.isNaN(p)) return null;
  return Math.min(100, Math.max(0, p)) / 100;
}

function parseHue(text) {
  const match = /^(-?[0-9.]+)(deg)?$/i.exec(text);
  if (!match) return null;
  const h = parseFloat(match[1]);
  if (Number.isNaN(h)) return null;
  return ((h % 360) + 360) % 360;
}

/** rgb()/rgba() text as "#RRGGBB", or null. */
export function parseRgbFunction(text) {
  if (typeof text !== 'string') return null;
  const match = /^rgba?\s*\(([\s\S]*)\)$/i.exec(text);
  if (!match) return null;
  const args = splitColorArguments(match[1].trim());
  if (!args) return null;
  const channels = args.slice(0, 3).map(parseRgbChannel);
  if (channels.some((c) => c === null)) return null;
  return '#' + channels.map(toHexByte).join('');
}

/** hsl()/hsla() text as "#RRGGBB", or null. */
export function parseHslFunction(text) {
  if (typeof text !== 'string') return null;
  const match = /^hsla?\s*\(([\s\S]*)\)$/i.exec(text);
  if (!match) return null;
  const args = splitColorArguments(match[1].trim());
  if (!args) return null;
  const h = parseHue(args[0]);
  const s = parsePercentage(args[1]);
  const l = parsePercentage(args[2]);
  if (h === null || s === null || l === null) return null;
  return hslToHex(h, s, l);
}

/** Pasted colour text (hex, rgb(), hsl()) as "#RRGGBB", or null. */
export function parseColorText(text) {
  if (typeof text !== 'string' || text === '') return null;
  const value = text.trim();
  return normalizeHex(value) ?? parseRgbFunction(value) ?? parseHslFunction(value);
}

function isMissing(value) {
  return value === undefined || value === null || value === '';
}

/** A new colour record with exactly the seven fields of a palette colour; a missing id comes from `makeId`. */
export function completeColorRecord(record, makeId = newId) {
  const entry = record !== null && typeof record === 'object' ? record : {};
  return {
    id: isMissing(entry.id) ? (typeof makeId === 'function' ? makeId() : newId()) : entry.id,
    name: isMissing(entry.name) ? 'Unnamed' : entry.name,
    hex: isMissing(entry.hex) ? '#F5F5F5' : entry.hex,
    isAutoNamed: Boolean(entry.isAutoNamed),
    isLocked: Boolean(entry.isLocked),
    dividerBefore: Boolean(entry.dividerBefore),
    dividerLabel: typeof entry.dividerLabel === 'string' ? entry.dividerLabel : '',
  };
}

const COLOUR_FIELDS = 7;

/**
 * The record itself when it already is what `completeColorRecord` would make of it (exactly the
 * seven fields, each usable), else that completed copy: a big store's colours are not held twice.
 */
export function completedColorRecord(record, makeId = newId) {
  if (record === null || typeof record !== 'object' || Array.isArray(record)) return completeColorRecord(record, makeId);
  const usable = !isMissing(record.id) && !isMissing(record.name) && !isMissing(record.hex)
    && typeof record.isAutoNamed === 'boolean' && typeof record.isLocked === 'boolean'
    && typeof record.dividerBefore === 'boolean' && typeof record.dividerLabel === 'string';
  if (!usable) return completeColorRecord(record, makeId);
  let fields = 0;
  for (const key in record) {
    if (!Object.hasOwn(record, key)) return completeColorRecord(record, makeId);
    fields += 1;
  }
  return fields === COLOUR_FIELDS ? record : completeColorRecord(record, makeId);
}
