// Six-colour schemes from one colour, and dark versions of a palette.

import { hexToHSL, hslToHex, readHexDigits } from './colour-text.js';
import { contrastRatio, fixContrastByAdjustingLightness } from './contrast.js';
import { generateColorName, uniqueColorName } from './names.js';

export const schemeRoles = Object.freeze(['Primary', 'Header', 'Accent', 'Background', 'Surface', 'Text']);
export const schemeStyles = Object.freeze(['warm', 'cool', 'neutral']);

function schemeHexes(hsl, style) {
  const { h, s, l } = hsl;
  const header = hslToHex(h, Math.min(1, 1.1 * s), 0.25);
  if (style === 'warm') {
    return [header, hslToHex(h + 30, s, Math.max(0.4, l)), hslToHex(h + 15, 0.15, 0.97),
      hslToHex(h + 15, 0.12, 0.93), hslToHex(h, Math.min(1, 0.8 * s), 0.15)];
  }
  if (style === 'cool') {
    return [header, hslToHex(h - 30, s, Math.max(0.4, l)), hslToHex(h - 15, 0.12, 0.97),
      hslToHex(h - 15, 0.1, 0.93), hslToHex(h, Math.min(1, 0.8 * s), 0.15)];
  }
  return [header, hslToHex(h + 180, Math.max(0.3, 0.7 * s), Math.max(0.4, l)), hslToHex(h, 0.05, 0.97),
    hslToHex(h, 0.04, 0.93), hslToHex(h, 0.1, 0.15)];
}

function repaired(colour, background) {
  if (contrastRatio(colour, background) >= 4.5) return colour;
  return fixContrastByAdjustingLightness(colour, background, 4.5) ?? colour;
}

/** Six role colours { role, hex, name } from one colour and a style, with allReadable; null when unreadable. */
export function generateColorScheme(colour, style = 'warm') {
  const hsl = hexToHSL(colour);
  if (!hsl) return null;
  const chosen = style === 'warm' || style === 'cool' ? style : 'neutral';
  const primary = '#' + readHexDigits(colour);
  let [header, accent, background, surface, text] = schemeHexes(hsl, chosen);
  text = repaired(text, background);
  text = repaired(text, surface);
  header = repaired(header, background);
  header = repaired(header, surface);
  const names = [];
  const colors = [primary, header, accent, background, surface, text].map((hex, index) => {
    const name = uniqueColorName(generateColorName(hex), names);
    names.push(name);
    return { role: schemeRoles[index], hex, name };
  });
  const allReadable = [
    [text, background], [text, surface], [header, background], [header, surface],
  ].every(([a, b]) => contrastRatio(a, b) >= 4.5);
  return { colors, allReadable };
}

/** The colour with its HSL lightness turned over (1 − l, held within 0.04–0.96); unreadable colours unchanged. */
export function invertLightness(colour) {
  const hsl = hexToHSL(colour);
  if (!hsl) return colour;
  return hslToHex(hsl.h, hsl.s, Math.min(0.96, Math.max(0.04, 1 - hsl.l)));
}

function isRecord(value) {
  return value !== null && typeof value === 'object';
}

/** Copies of the colour records with each dark colour moved until it reads at 4.5:1 on every light one. */
export function repairDarkVersionContrast(colours) {
  const list = Array.isArray(colours) ? colours.map((c) => (isRecord(c) ? { ...c } : c)) : [];
  const dark = [];
  const light = [];
  list.forEach((colour, index) => {
    const hsl = isRecord(colour) ? hexToHSL(colour.hex) : null;
    if (!hsl) return;
    (hsl.l < 0.55 ? dark : light).push(index);
  });
  for (const d of dark) {
    for (const l of light) {
      const background = list[l].hex;
      if (contrastRatio(list[d].hex, background) < 4.5) {
        const fixed = fixContrastByAdjustingLightness(list[d].hex, background, 4.5);
        if (fixed) list[d].hex = fixed;
      }
    }
  }
  return list;
}

/** A new list of the palette's colours turned for dark backgrounds; only `hex` changes. */
export function makeDarkVersion(colours) {
  if (!Array.isArray(colours)) return [];
  const inverted = colours.map((c) => (isRecord(c) ? { ...c, hex: invertLightness(c.hex) } : c));
  return repairDarkVersionContrast(inverted);
}
