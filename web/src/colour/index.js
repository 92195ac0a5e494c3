// The page's colour engine: pure colour functions shared by the bar, the panels and the check.

import { hexToHSL, hslToHex } from './colour-text.js';
import { baseColorName, colorModifier, generateColorName, uniqueColorName } from './names.js';
import {
  contrastLevel,
  contrastRatio,
  fixContrastByAdjustingLightness,
  generateTonalScale,
  relativeLuminance,
} from './contrast.js';
import { analyzeColorHarmony } from './harmony.js';

export * from './colour-text.js';
export * from './copy-formats.js';
export * from './names.js';
export * from './contrast.js';
export * from './harmony.js';
export * from './schemes.js';
export * from './extraction.js';
export * from './vision.js';
export * from './labels.js';

/** Namespace of the shared colour functions. */
export const colorUtils = Object.freeze({
  uniqueColorName,
  hexToHSL,
  hslToHex,
  baseColorName,
  colorModifier,
  generateColorName,
  relativeLuminance,
  contrastRatio,
  contrastLevel,
  fixContrastByAdjustingLightness,
  generateTonalScale,
  analyzeColorHarmony,
});
