// Automatic colour names and names made unique within a palette.

import { hexToHSL } from './colour-text.js';

const inRange = (value, from, to) => value >= from && value < to;

/** The hue word of a colour. */
export function baseColorName(h, s, l) {
  if (typeof h !== 'number' || !Number.isFinite(h)) return 'Color';
  const hue = ((h % 360) + 360) % 360;
  if (hue >= 350 || hue < 10) return l >= 0.65 && s < 0.5 ? 'Rose' : 'Red';
  if (hue < 20) return s >= 0.6 ? 'Red' : 'Coral';
  if (hue < 35) return 'Coral';
  if (hue < 45) return 'Orange';
  if (hue < 55) return 'Gold';
  if (hue < 70) return 'Yellow';
  if (hue < 85) return s >= 0.5 ? 'Lime' : 'Yellow';
  if (hue < 105) return 'Lime';
  if (hue < 145) return l < 0.35 ? 'Forest' : 'Green';
  if (hue < 165) return 'Teal';
  if (hue < 185) return 'Cyan';
  if (hue < 205) return 'Sky';
  if (hue < 250) return 'Blue';
  if (hue < 270) return 'Indigo';
  if (hue < 290) return 'Purple';
  if (hue < 320) return l >= 0.6 ? 'Orchid' : 'Magenta';
  return 'Pink';
}

/** The adjective of a colour, followed by one blank. */
export function colorModifier(h, s, l) {
  if (l >= 0.8) return s >= 0.65 ? 'Bright ' : s >= 0.35 ? 'Light ' : 'Pale ';
  if (l >= 0.65) return s >= 0.7 ? 'Vivid ' : s >= 0.5 ? 'Bright ' : s >= 0.25 ? 'Soft ' : 'Muted ';
  if (l >= 0.45) return s >= 0.7 ? 'Bold ' : s >= 0.5 ? 'Rich ' : s >= 0.25 ? 'Dusty ' : 'Muted ';
  if (l >= 0.3) return s >= 0.6 ? 'Deep ' : s >= 0.35 ? 'Dark ' : 'Muted ';
  return s >= 0.5 ? 'Deep ' : 'Dark ';
}

function specialName(h, s, l) {
  if (l >= 0.97) return inRange(h, 50, 70) && s >= 0.5 ? 'Ivory' : 'White';
  if (l >= 0.88 && s < 0.25) {
    if (inRange(h, 30, 70)) return l >= 0.93 ? 'Ivory' : 'Cream';
    return 'Off White';
  }
  if (l <= 0.06) return 'Black';
  if (l <= 0.12) return s < 0.15 ? 'Charcoal' : 'Dark ' + baseColorName(h, s, l);
  if (s < 0.08) {
    if (l < 0.25) return 'Dark Gray';
    if (l < 0.55) return 'Gray';
    if (l < 0.8) return 'Silver';
    return 'Light Gray';
  }
  if (inRange(h, 0, 25) && inRange(l, 0.6, 0.85) && s >= 0.4) return 'Salmon';
  if ((h < 5 || h >= 340) && l >= 0.8 && s >= 0.5) return 'Light Pink';
  if (l >= 0.75 && inRange(s, 0.15, 0.55)) {
    if (h < 15 || h >= 340) return 'Blush';
    if (inRange(h, 15, 30)) return l >= 0.82 ? 'Peach' : 'Salmon';
    if (inRange(h, 40, 55)) return 'Vanilla';
    if (inRange(h, 55, 70)) return 'Butter';
  }
  if (l >= 0.88 && inRange(h, 40, 70)) return l >= 0.93 ? 'Ivory' : 'Cream';
  if (inRange(h, 20, 40) && inRange(l, 0.7, 0.9) && s >= 0.35) return 'Peach';
  if (inRange(h, 110, 175) && l >= 0.7 && s >= 0.25) return 'Mint';
  if (inRange(h, 230, 290) && l >= 0.85 && s >= 0.2) return 'Lavender';
  if (inRange(h, 165, 185) && inRange(l, 0.2, 0.5) && s >= 0.5) return 'Teal';
  if (inRange(h, 210, 250) && inRange(l, 0.15, 0.35) && s >= 0.4) return 'Navy';
  if ((h >= 340 || h < 10) && inRange(l, 0.15, 0.3) && s >= 0.4) return 'Maroon';
  if (inRange(h, 50, 90) && inRange(l, 0.2, 0.45) && s >= 0.2) return 'Olive';
  if (inRange(h, 10, 40) && inRange(l, 0.2, 0.55) && inRange(s, 0.4, 0.8)) return 'Brown';
  if (inRange(h, 30, 55) && inRange(l, 0.5, 0.75) && inRange(s, 0.2, 0.5)) return 'Tan';
  if ((h >= 350 || h < 10) && inRange(l, 0.35, 0.55) && s >= 0.7) return 'Ruby';
  if (inRange(h, 0, 15) && inRange(l, 0.2, 0.35) && s >= 0.5) return 'Burgundy';
  if (inRange(h, 280, 320) && inRange(l, 0.25, 0.45) && s >= 0.4) return 'Plum';
  if (inRange(h, 35, 50) && inRange(l, 0.45, 0.65) && s >= 0.6) return 'Amber';
  if (inRange(h, 15, 35) && inRange(l, 0.35, 0.55) && s >= 0.5) return 'Copper';
  if (inRange(h, 150, 170) && inRange(l, 0.35, 0.55) && s >= 0.5) return 'Turquoise';
  if (inRange(h, 190, 210) && inRange(l, 0.5, 0.7) && s >= 0.5) return 'Azure';
  if (inRange(h, 210, 240) && inRange(l, 0.35, 0.55) && s >= 0.7) return 'Sapphire';
  if (inRange(h, 130, 160) && inRange(l, 0.35, 0.55) && s >= 0.6) return 'Emerald';
  if (inRange(h, 90, 130) && inRange(l, 0.35, 0.55) && inRange(s, 0.2, 0.5)) return 'Sage';
  if (inRange(h, 200, 230) && inRange(s, 0.08, 0.25) && inRange(l, 0.3, 0.6)) return 'Slate';
  return null;
}

/** An automatic English name for a colour; "New Color" when it cannot be read. */
export function generateColorName(colour) {
  const hsl = hexToHSL(colour);
  if (!hsl) return 'New Color';
  const { h, s, l } = hsl;
  return specialName(h, s, l) ?? colorModifier(h, s, l) + baseColorName(h, s, l);
}

/** The name, or the name followed by " 2", " 3" … so that no existing name equals it ignoring case and blanks. */
export function uniqueColorName(name, existingNames) {
  const taken = new Set();
  if (Array.isArray(existingNames)) {
    for (const existing of existingNames) taken.add(String(existing).trim().toLowerCase());
  }
  let candidate = name === undefined || name === null ? '' : String(name).trim();
  if (candidate === '') candidate = 'Color';
  if (!taken.has(candidate.toLowerCase())) return candidate;
  for (let n = 2; ; n += 1) {
    const numbered = `${candidate} ${n}`;
    if (!taken.has(numbered.toLowerCase())) return numbered;
  }
}
