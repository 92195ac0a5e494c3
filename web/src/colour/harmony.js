// Harmony classification of a palette's hues, with short advice notes.

import { hexToHSL } from './colour-text.js';

export const harmonyMessages = Object.freeze({
  noConnection:
    "Your colors don't have an obvious connection to each other. Try picking colors that sit next to each other or directly across from each other on a color wheel.",
  energy:
    'Some of your colors are bold and bright while others are soft and faded. Palettes tend to look more polished when colors share a similar energy level.',
  brightness:
    'Your colors are all about the same brightness. Adding some lighter or darker shades will help important things stand out.',
  variety:
    'Your palette is mostly variations of the same color. Adding one different color as a pop can make your design more interesting.',
  allDark:
    'All your colors are dark. Adding a lighter color would create more contrast and make the palette more versatile.',
  allLight:
    'All your colors are light. Adding a darker color would give you better options for text and headings.',
});

export const harmonyLabels = Object.freeze({
  monochromatic: 'Monochromatic palette',
  analogous: 'Analogous palette',
  complementary: 'Complementary palette',
  triadic: 'Triadic palette',
  split: 'Split-complementary palette',
  neutral: 'Mostly neutral palette',
});

/** Circular distance of two hues, 0–180. */
export function hueDistance(a, b) {
  const d = Math.abs(a - b) % 360;
  return d > 180 ? 360 - d : d;
}

function signedOffset(from, to) {
  let d = (to - from) % 360;
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return d;
}

function clusterHues(hues) {
  const clusters = [];
  const used = hues.map(() => false);
  hues.forEach((first, i) => {
    if (used[i]) return;
    used[i] = true;
    const members = [first];
    for (let j = i + 1; j < hues.length; j += 1) {
      if (!used[j] && hueDistance(first, hues[j]) <= 30) {
        used[j] = true;
        members.push(hues[j]);
      }
    }
    const meanOffset = members.reduce((sum, hue) => sum + signedOffset(first, hue), 0) / members.length;
    clusters.push((((first + meanOffset) % 360) + 360) % 360);
  });
  return clusters;
}

function classify(chromatic, spread) {
  if (spread <= 30) return 'monochromatic';
  if (spread <= 60) return 'analogous';
  if (chromatic.length === 2) {
    const d = hueDistance(chromatic[0].h, chromatic[1].h);
    if (d >= 150 && d <= 210) return 'complementary';
    if (d >= 60 && d <= 150) return 'split';
    return 'none';
  }
  const clusters = clusterHues(chromatic.map((c) => c.h));
  if (clusters.length === 2) {
    const d = hueDistance(clusters[0], clusters[1]);
    if (d >= 140 && d <= 220) return 'complementary';
    if (d >= 60) return 'split';
    return 'none';
  }
  if (clusters.length === 3) {
    const within = (d) => d >= 90 && d <= 150;
    if (
      within(hueDistance(clusters[0], clusters[1])) &&
      within(hueDistance(clusters[0], clusters[2])) &&
      within(hueDistance(clusters[1], clusters[2]))
    ) {
      return 'triadic';
    }
  }
  return 'none';
}

const span = (values) => Math.max(...values) - Math.min(...values);
const note = (type) => ({ type, message: harmonyMessages[type] });

/** Harmony type of a palette ({ hex } records) and its advice notes. */
export function analyzeColorHarmony(colours) {
  const list = Array.isArray(colours) ? colours : [];
  if (list.length < 2) return { harmonyType: 'none', notes: [] };
  const readable = [];
  const chromatic = [];
  let neutralCount = 0;
  for (const colour of list) {
    const hsl = hexToHSL(colour !== null && typeof colour === 'object' ? colour.hex : undefined);
    if (hsl) readable.push(hsl);
    if (hsl && hsl.s > 0.1) chromatic.push(hsl);
    else neutralCount += 1;
  }
  if (chromatic.length < 2) return { harmonyType: 'neutral', notes: [] };

  let spread = 0;
  for (let i = 0; i < chromatic.length; i += 1) {
    for (let j = i + 1; j < chromatic.length; j += 1) {
      spread = Math.max(spread, hueDistance(chromatic[i].h, chromatic[j].h));
    }
  }
  const harmonyType = classify(chromatic, spread);

  const notes = [];
  if (harmonyType === 'none' && spread > 90) notes.push(note('noConnection'));
  const saturations = chromatic.map((c) => c.s);
  if (
    chromatic.length >= 3 &&
    span(saturations) > 0.5 &&
    saturations.some((s) => s > 0.6) &&
    saturations.some((s) => s < 0.3)
  ) {
    notes.push(note('energy'));
  }
  const allDark = readable.length > 0 && readable.every((c) => c.l < 0.4);
  const allLight = readable.length > 0 && readable.every((c) => c.l > 0.6);
  if (
    span(chromatic.map((c) => c.l)) < 0.2 &&
    chromatic.length >= 3 &&
    neutralCount === 0 &&
    !allDark &&
    !allLight
  ) {
    notes.push(note('brightness'));
  }
  if (harmonyType === 'monochromatic' && chromatic.length >= 4) notes.push(note('variety'));
  if (allDark) notes.push(note('allDark'));
  else if (allLight) notes.push(note('allLight'));
  return { harmonyType, notes };
}

/** The panel label of a palette's harmony, or null. */
export function harmonyLabel(colours) {
  return harmonyLabels[analyzeColorHarmony(colours).harmonyType] ?? null;
}

function readsAsText(colour) {
  const hsl = hexToHSL(colour !== null && typeof colour === 'object' ? colour.hex : undefined);
  return (hsl ? hsl.l : 0) < 0.4;
}

/** The advice messages of a palette; the all-light note is left to the check when no colour reads as text. */
export function harmonyNotes(colours) {
  const list = Array.isArray(colours) ? colours : [];
  const dropAllLight = list.length > 0 && !list.some(readsAsText);
  return analyzeColorHarmony(list)
    .notes.filter((n) => !(dropAllLight && n.type === 'allLight'))
    .map((n) => n.message);
}
