// Readability: WCAG 2 luminance and contrast, verdicts, lightness repair and the shade ladder.

import { hexToHSL, hslToHex, readHexDigits } from './colour-text.js';

export const COLOR_PASS = '#5CAD6B';
export const COLOR_WARN = '#D4A24C';
export const COLOR_FAIL = '#CF6B63';

const TONAL_STOPS = Object.freeze([0.95, 0.9, 0.82, 0.72, 0.6, 0.48, 0.38, 0.28, 0.18, 0.1]);

function linearise(byte) {
  const c = byte / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

/** WCAG 2 relative luminance (0–1), or null when the colour cannot be read. */
export function relativeLuminance(colour) {
  const digits = readHexDigits(colour);
  if (digits === null) return null;
  const n = parseInt(digits, 16);
  return 0.2126 * linearise(n >> 16) + 0.7152 * linearise((n >> 8) & 255) + 0.0722 * linearise(n & 255);
}

const LINEAR_OF_BYTE = Array.from({ length: 256 }, (_, byte) => linearise(byte));

/** relativeLuminance of a colour given as its three channel bytes (whole numbers 0–255). */
export function relativeLuminanceOfBytes(r, g, b) {
  return 0.2126 * LINEAR_OF_BYTE[r] + 0.7152 * LINEAR_OF_BYTE[g] + 0.0722 * LINEAR_OF_BYTE[b];
}

/** WCAG 2 contrast ratio (1–21); 1 when either colour cannot be read. */
export function contrastRatio(a, b) {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  if (la === null || lb === null) return 1;
  return la > lb ? (la + 0.05) / (lb + 0.05) : (lb + 0.05) / (la + 0.05);
}

const LEVELS = Object.freeze({
  pass: Object.freeze({ label: 'Readable', icon: 'check', color: COLOR_PASS, state: 'pass' }),
  warn: Object.freeze({ label: 'OK for headings', icon: 'warning', color: COLOR_WARN, state: 'warn' }),
  fail: Object.freeze({ label: 'Hard to read', icon: 'x', color: COLOR_FAIL, state: 'fail' }),
});

/** Readability verdict { label, icon, color, state } of a text colour on a background. */
export function contrastLevel(textColour, background) {
  const r = contrastRatio(textColour, background);
  const level = r >= 4.5 ? LEVELS.pass : r >= 3 ? LEVELS.warn : LEVELS.fail;
  return { ...level };
}

/**
 * The colour with its hue and saturation kept and the lightness nearest its own
 * that reaches the target ratio on the background; null when none does.
 */
export function fixContrastByAdjustingLightness(colour, background, target = 4.5) {
  const c = hexToHSL(colour);
  const bg = hexToHSL(background);
  if (!c || !bg) return null;
  const darker = bg.l > 0.5;
  let low = darker ? 0 : c.l;
  let high = darker ? c.l : 1;
  const extreme = darker ? 0 : 1;
  if (contrastRatio(hslToHex(c.h, c.s, extreme), background) < target) return null;
  let best = extreme;
  for (let i = 0; i < 20; i += 1) {
    const middle = (low + high) / 2;
    if (contrastRatio(hslToHex(c.h, c.s, middle), background) >= target) {
      best = middle;
      if (darker) low = middle;
      else high = middle;
    } else if (darker) {
      high = middle;
    } else {
      low = middle;
    }
  }
  return hslToHex(c.h, c.s, best);
}

/** Ten shades from light to dark ({ hex, isSource }); [] when the colour cannot be read. */
export function generateTonalScale(colour) {
  const hsl = hexToHSL(colour);
  if (!hsl) return [];
  let sourceIndex = 0;
  let nearest = Infinity;
  TONAL_STOPS.forEach((stop, index) => {
    const distance = Math.abs(stop - hsl.l);
    if (distance < nearest) {
      nearest = distance;
      sourceIndex = index;
    }
  });
  const sourceHex = '#' + readHexDigits(colour);
  return TONAL_STOPS.map((stop, index) =>
    index === sourceIndex
      ? { hex: sourceHex, isSource: true }
      : { hex: hslToHex(hsl.h, hsl.s, stop), isSource: false },
  );
}
