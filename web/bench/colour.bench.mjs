// Times the colour engine against culori's nearest equivalents over many colours.
// Run: node bench/colour.bench.mjs [colours]   (from web/)
import { performance } from 'node:perf_hooks';
import {
  converter,
  formatHex,
  wcagContrast,
  nearest,
  colorsNamed,
  differenceEuclidean,
  filterDeficiencyDeuter,
} from 'culori';
import {
  hexToHSL,
  hslToHex,
  generateColorName,
  contrastRatio,
  generateTonalScale,
  simulateVision,
} from '../src/colour/index.js';

const count = Number(process.argv[2]) || 20000;
let state = 12345;
const random = () => {
  state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
  return state / 4294967296;
};
const colours = Array.from({ length: count }, () => '#' + Math.floor(random() * 0x1000000).toString(16).toUpperCase().padStart(6, '0'));
const hsls = colours.map(hexToHSL);

const toHsl = converter('hsl');
const toRgb = converter('rgb');
const namedNearest = nearest(Object.keys(colorsNamed), differenceEuclidean('rgb'));
const deuter = filterDeficiencyDeuter(1);
const STOPS = [0.95, 0.9, 0.82, 0.72, 0.6, 0.48, 0.38, 0.28, 0.18, 0.1];

let sink = 0;
const keep = (value) => {
  sink += typeof value === 'string' ? value.length : typeof value === 'number' ? value : value ? 1 : 0;
};

const cases = [
  ['hex → HSL', (c) => keep(hexToHSL(c)), (c) => keep(toHsl(c))],
  ['HSL → hex', (c, i) => keep(hslToHex(hsls[i].h, hsls[i].s, hsls[i].l)), (c, i) => keep(formatHex(toRgb({ mode: 'hsl', ...hsls[i] })))],
  ['contrast ratio', (c, i) => keep(contrastRatio(c, colours[(i + 1) % count])), (c, i) => keep(wcagContrast(c, colours[(i + 1) % count]))],
  ['automatic name (culori: nearest CSS name)', (c) => keep(generateColorName(c)), (c) => keep(namedNearest(c, 1)[0])],
  ['tonal scale of ten', (c) => keep(generateTonalScale(c).length), (c) => {
    const base = toHsl(c);
    keep(STOPS.map((l) => formatHex(toRgb({ ...base, l }))).length);
  }],
  ['deuteranopia simulation', (c) => keep(simulateVision(c, 'deuteranopia')), (c) => keep(formatHex(deuter(c)))],
];

// Best of several rounds, in milliseconds for the whole list.
function time(fn, rounds) {
  let best = Infinity;
  for (let r = 0; r < rounds; r += 1) {
    const start = performance.now();
    for (let i = 0; i < count; i += 1) fn(colours[i], i);
    best = Math.min(best, performance.now() - start);
  }
  return best;
}

const rows = [];
for (const [label, ours, theirs] of cases) {
  const rounds = label.startsWith('automatic name') ? 3 : 7;
  time(ours, 1);
  time(theirs, 1);
  const a = time(ours, rounds);
  const b = time(theirs, rounds);
  rows.push([label, a, b, b / a]);
}

console.log(`colours: ${count}, node ${process.version}`);
console.log('| operation | engine (ms) | culori (ms) | culori time ÷ engine time |');
console.log('|---|---:|---:|---:|');
for (const [label, a, b, ratio] of rows) console.log(`| ${label} | ${a.toFixed(2)} | ${b.toFixed(2)} | ${ratio.toFixed(2)} |`);
if (sink === 0.5) console.log('');
