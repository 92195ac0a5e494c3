// Colour-vision simulation (Machado, Oliveira and Fernandes 2009, severity 1) and look-alike pairs.

export const visionModes = Object.freeze([
  Object.freeze({ id: 'normal', plainLabel: 'Normal vision', shortLabel: 'Normal vision', lensLabel: 'Off', technicalName: '' }),
  Object.freeze({
    id: 'deuteranopia',
    plainLabel: 'Red-green color blindness (most common)',
    shortLabel: 'Red-green, most common',
    lensLabel: 'Red-green (most common)',
    technicalName: 'Deuteranopia',
  }),
  Object.freeze({
    id: 'protanopia',
    plainLabel: 'Red-green color blindness (less common)',
    shortLabel: 'Red-green, less common',
    lensLabel: 'Red-green (less common)',
    technicalName: 'Protanopia',
  }),
  Object.freeze({
    id: 'tritanopia',
    plainLabel: 'Blue-yellow color blindness',
    shortLabel: 'Blue-yellow, rare',
    lensLabel: 'Blue-yellow',
    technicalName: 'Tritanopia',
  }),
]);

/** All four mode ids in table order (the check's vision grid). */
export const visionModeIds = Object.freeze(visionModes.map((mode) => mode.id));
/** The three deficiency modes in lens-menu order. */
export const deficiencyModeIds = Object.freeze(['deuteranopia', 'protanopia', 'tritanopia']);

/** Rows give the output channel from linear R, G, B. */
export const visionMatrices = Object.freeze({
  protanopia: Object.freeze([
    [0.152286, 1.052583, -0.204868],
    [0.114503, 0.786281, 0.099216],
    [-0.003882, -0.048116, 1.051998],
  ]),
  deuteranopia: Object.freeze([
    [0.367322, 0.860646, -0.227968],
    [0.280085, 0.672501, 0.047413],
    [-0.01182, 0.04294, 0.968881],
  ]),
  tritanopia: Object.freeze([
    [1.255528, -0.076749, -0.178779],
    [-0.078411, 0.930809, 0.147602],
    [0.004733, 0.691367, 0.3039],
  ]),
});

/** The mode record of an id; unknown ids give the normal mode. */
export function getVisionMode(id) {
  return visionModes.find((mode) => mode.id === id) ?? visionModes[0];
}

// The three channel bytes of a colour (blanks trimmed, one "#" removed, 3 digits doubled), or null.
function readBytes(colour) {
  if (typeof colour !== 'string') return null;
  let digits = colour.trim();
  if (digits.charCodeAt(0) === 35) digits = digits.slice(1);
  if (digits.length === 3) digits = digits[0] + digits[0] + digits[1] + digits[1] + digits[2] + digits[2];
  if (digits.length !== 6 || !/^[0-9A-Fa-f]{6}$/.test(digits)) return null;
  const n = parseInt(digits, 16);
  return [n >> 16, (n >> 8) & 255, n & 255];
}

/** Channels of a colour as 0–1 numbers, or null. */
export function hexToUnitRgb(colour) {
  const bytes = readBytes(colour);
  return bytes ? [bytes[0] / 255, bytes[1] / 255, bytes[2] / 255] : null;
}

export function clamp01(value) {
  if (!(value > 0)) return 0;
  return value > 1 ? 1 : value;
}

export function srgbToLinear(c) {
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

export function linearToSrgb(c) {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055;
}

const LINEAR_OF_BYTE = Array.from({ length: 256 }, (_, byte) => srgbToLinear(byte / 255));
const HEX_BYTES = Array.from({ length: 256 }, (_, n) => n.toString(16).toUpperCase().padStart(2, '0'));

export function hexToLinearRgb(colour) {
  const bytes = readBytes(colour);
  return bytes ? [LINEAR_OF_BYTE[bytes[0]], LINEAR_OF_BYTE[bytes[1]], LINEAR_OF_BYTE[bytes[2]]] : null;
}

function encodeChannel(c) {
  return HEX_BYTES[encodeByte(c)];
}

export function linearRgbToHex(r, g, b) {
  return '#' + encodeChannel(r) + encodeChannel(g) + encodeChannel(b);
}

/** The colour as seen in a vision mode; the input itself for "normal", unknown modes and unreadable colours. */
export function simulateVision(colour, modeId) {
  const matrix = Object.prototype.hasOwnProperty.call(visionMatrices, modeId) ? visionMatrices[modeId] : null;
  if (!matrix) return colour;
  const linear = hexToLinearRgb(colour);
  if (!linear) return colour;
  const [r, g, b] = linear;
  const [m0, m1, m2] = matrix;
  return linearRgbToHex(
    m0[0] * r + m0[1] * g + m0[2] * b,
    m1[0] * r + m1[1] * g + m1[2] * b,
    m2[0] * r + m2[1] * g + m2[2] * b,
  );
}

function encodeByte(c) {
  return Math.round(clamp01(linearToSrgb(clamp01(c))) * 255);
}

// BYTE_EDGES[k - 1]: the least linear value that encodeByte turns into byte k or more (k = 1…255),
// found once by halving between neighbouring doubles, so that encoding is a look-up, not a power.
// BYTE_START[i]: the byte of the value i / EDGE_BUCKETS, where the look-up of a value in bucket i begins.
const EDGE_BUCKETS = 4096;
let BYTE_EDGES = null;
let BYTE_START = null;

function byteEdges() {
  if (BYTE_EDGES) return BYTE_EDGES;
  const edges = new Float64Array(256);
  let lo = 0;
  for (let k = 1; k <= 255; k += 1) {
    let hi = 1;
    while (true) {
      const middle = lo + (hi - lo) / 2;
      if (middle === lo || middle === hi) break;
      if (encodeByte(middle) >= k) hi = middle;
      else lo = middle;
    }
    edges[k - 1] = hi;
  }
  edges[255] = Infinity;
  const start = new Uint8Array(EDGE_BUCKETS + 1);
  for (let i = 0; i <= EDGE_BUCKETS; i += 1) start[i] = encodeByte(i / EDGE_BUCKETS);
  BYTE_START = start;
  BYTE_EDGES = edges;
  return edges;
}

/** encodeByte by the edges: the number of edges at or below the value. */
function encodeByteQuickly(c, edges) {
  if (!(c > 0)) return 0;
  if (c >= 1) return 255;
  let byte = BYTE_START[Math.floor(c * EDGE_BUCKETS)];
  while (edges[byte] <= c) byte += 1;
  return byte;
}

/**
 * The channel bytes of a colour given as channel bytes, as seen in a deficiency mode (what
 * simulateVision gives, without the hex text), written into `out` when given; null for "normal"
 * and unknown modes.
 */
export function simulateVisionBytes(r, g, b, modeId, out = [0, 0, 0]) {
  const matrix = Object.prototype.hasOwnProperty.call(visionMatrices, modeId) ? visionMatrices[modeId] : null;
  if (!matrix) return null;
  const edges = byteEdges();
  const lr = LINEAR_OF_BYTE[r];
  const lg = LINEAR_OF_BYTE[g];
  const lb = LINEAR_OF_BYTE[b];
  const m0 = matrix[0];
  const m1 = matrix[1];
  const m2 = matrix[2];
  out[0] = encodeByteQuickly(m0[0] * lr + m0[1] * lg + m0[2] * lb, edges);
  out[1] = encodeByteQuickly(m1[0] * lr + m1[1] * lg + m1[2] * lb, edges);
  out[2] = encodeByteQuickly(m2[0] * lr + m2[1] * lg + m2[2] * lb, edges);
  return out;
}

/** Euclidean distance of two unit-RGB triples in 0–255 channel units; the largest number when either is missing. */
export function unitRgbDistance(x, y) {
  if (!x || !y) return Number.MAX_VALUE;
  let sum = 0;
  for (let i = 0; i < 3; i += 1) {
    const d = (x[i] - y[i]) * 255;
    sum += d * d;
  }
  return Math.sqrt(sum);
}

/** Euclidean distance of two colours in 0–255 channel units; the largest number when either is unreadable. */
export function rgbDistance(a, b) {
  return unitRgbDistance(hexToUnitRgb(a), hexToUnitRgb(b));
}

/** Index pairs [i, j] (i < j) of { hex } records that look alike in a mode. */
export function findLookAlikePairs(colours, modeId, threshold = 30) {
  if (modeId === 'normal' || !Array.isArray(colours)) return [];
  const seen = colours.map((c) => simulateVision(c !== null && typeof c === 'object' ? c.hex : undefined, modeId));
  const pairs = [];
  for (let i = 0; i < seen.length; i += 1) {
    for (let j = i + 1; j < seen.length; j += 1) {
      if (rgbDistance(seen[i], seen[j]) < threshold) pairs.push([i, j]);
    }
  }
  return pairs;
}
