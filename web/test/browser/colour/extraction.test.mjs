// Image extraction in Debian's Chromium: real decoding, canvas scaling and the size guard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { launchChromium } from '../../support/chromium.js';

const ORIGIN = 'http://colour.test';
let browser;
let page;

before(async () => {
  const bundle = await esbuild.build({
    entryPoints: [fileURLToPath(new URL('../../../src/colour/index.js', import.meta.url))],
    bundle: true,
    format: 'iife',
    globalName: 'colourEngine',
    write: false,
  });
  browser = await launchChromium();
  page = await browser.newPage();
  await page.route(`${ORIGIN}/**`, (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === '/engine.js') {
      return route.fulfill({ contentType: 'text/javascript', body: bundle.outputFiles[0].text });
    }
    return route.fulfill({ contentType: 'text/html', body: '<!doctype html><script src="/engine.js"></script>' });
  });
  await page.goto(`${ORIGIN}/`);
  // Helpers in the page: a repeatable random source and images drawn as PNG files.
  await page.evaluate(() => {
    window.seeded = (seed) => () => {
      seed = (seed + 0x6d2b79f5) >>> 0;
      let t = Math.imul(seed ^ (seed >>> 15), seed | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    window.drawn = async (width, height, paint) => {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      paint(canvas.getContext('2d'));
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
      return new File([blob], 'image.png', { type: 'image/png' });
    };
    window.fileOf = (bytes) => new File([new Uint8Array(bytes)], 'image.png', { type: 'image/png' });
  });
});

after(async () => {
  await browser?.close();
});

test('two-colour and mostly white images give their main colours, largest first', async () => {
  const results = await page.evaluate(async () => {
    const { extractImageColors } = window.colourEngine;
    const halves = await window.drawn(50, 50, (g) => {
      g.fillStyle = '#FF0000';
      g.fillRect(0, 0, 50, 35);
      g.fillStyle = '#0000FF';
      g.fillRect(0, 35, 50, 15);
    });
    const mostlyWhite = await window.drawn(50, 50, (g) => {
      g.fillStyle = '#FFFFFF';
      g.fillRect(0, 0, 50, 40);
      g.fillStyle = '#3366CC';
      g.fillRect(0, 40, 50, 10);
    });
    const white = await window.drawn(120, 80, (g) => {
      g.fillStyle = '#FFFFFF';
      g.fillRect(0, 0, 120, 80);
    });
    const out = {};
    for (const seed of [1, 2, 3]) {
      out[`halves${seed}`] = await extractImageColors(halves, 6, { random: window.seeded(seed) });
      out[`mostlyWhite${seed}`] = await extractImageColors(mostlyWhite, 6, { random: window.seeded(seed) });
    }
    out.white = await extractImageColors(white);
    out.halvesOne = await extractImageColors(halves, 1);
    return out;
  });
  for (const seed of [1, 2, 3]) {
    assert.deepEqual(results[`halves${seed}`], ['#FF0000', '#0000FF'], `seed ${seed}`);
    assert.deepEqual(results[`mostlyWhite${seed}`], ['#3366CC'], `seed ${seed}`);
  }
  assert.deepEqual(results.white, ['#FFFFFF']);
  assert.equal(results.halvesOne.length, 1);
});

test('a photo-like gradient gives up to six distinct colours, repeatably for one seed', async () => {
  const { first, again, fewer } = await page.evaluate(async () => {
    const { extractImageColors } = window.colourEngine;
    const photo = await window.drawn(320, 200, (g) => {
      const across = g.createLinearGradient(0, 0, 320, 0);
      ['#1B3A5C', '#2E86AB', '#F6C85F', '#D1495B', '#3F7D20'].forEach((c, i) => across.addColorStop(i / 4, c));
      g.fillStyle = across;
      g.fillRect(0, 0, 320, 200);
      const down = g.createLinearGradient(0, 0, 0, 200);
      down.addColorStop(0, 'rgba(255,255,255,0.35)');
      down.addColorStop(1, 'rgba(0,0,0,0.45)');
      g.fillStyle = down;
      g.fillRect(0, 0, 320, 200);
    });
    return {
      first: await extractImageColors(photo, 6, { random: window.seeded(9) }),
      again: await extractImageColors(photo, 6, { random: window.seeded(9) }),
      fewer: await extractImageColors(photo, 3, { random: window.seeded(9) }),
    };
  });
  assert.deepEqual(first, again);
  assert.ok(first.length >= 3 && first.length <= 6, JSON.stringify(first));
  assert.ok(fewer.length >= 1 && fewer.length <= 3, JSON.stringify(fewer));
  const rgb = (hex) => [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
  for (const hex of first) assert.match(hex, /^#[0-9A-F]{6}$/);
  for (let i = 0; i < first.length; i += 1) {
    for (let j = i + 1; j < first.length; j += 1) {
      const [a, b] = [rgb(first[i]), rgb(first[j])];
      assert.ok(Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]) >= 30, `${first[i]} ${first[j]}`);
    }
  }
});

test('transparent, empty, broken and zero-count inputs give null', async () => {
  const results = await page.evaluate(async () => {
    const { extractImageColors } = window.colourEngine;
    const clear = await window.drawn(40, 40, () => {});
    const red = await window.drawn(10, 10, (g) => {
      g.fillStyle = '#FF0000';
      g.fillRect(0, 0, 10, 10);
    });
    return [
      await extractImageColors(clear),
      await extractImageColors(new File([], 'empty.png', { type: 'image/png' })),
      await extractImageColors(new File(['not an image at all'], 'x.png', { type: 'image/png' })),
      await extractImageColors(red, 0),
      await extractImageColors(null),
      await extractImageColors('image.png'),
    ];
  });
  assert.deepEqual(results, [null, null, null, null, null, null]);
});

test('decoded images and canvases are read directly', async () => {
  const results = await page.evaluate(async () => {
    const { extractImageColors } = window.colourEngine;
    const canvas = document.createElement('canvas');
    canvas.width = 30;
    canvas.height = 30;
    const g = canvas.getContext('2d');
    g.fillStyle = '#22AA55';
    g.fillRect(0, 0, 30, 30);
    const bitmap = await createImageBitmap(canvas);
    return [await extractImageColors(canvas), await extractImageColors(bitmap)];
  });
  assert.deepEqual(results, [['#22AA55'], ['#22AA55']]);
});

// A one-bit palette PNG of a single red colour: a few kilobytes even at thousands of pixels a side.
function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k += 1) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

function redPalettePng(width, height, { truncated = false } = {}) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([1, 3, 0, 0, 0], 8);
  const rows = truncated ? 1 : height;
  const raw = Buffer.alloc(rows * (1 + Math.ceil(width / 8)));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('PLTE', Buffer.from([0xff, 0, 0, 0xff, 0, 0])),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

test('an image declaring an absurd size is refused before it is decoded', async () => {
  const files = {
    normal: redPalettePng(4000, 3000),
    tooLarge: redPalettePng(9000, 9000),
    tooWide: redPalettePng(40000, 10),
    huge: redPalettePng(100000, 100000, { truncated: true }),
  };
  assert.ok(files.tooLarge.length < 200_000, 'the test image stays small on disk');
  const results = {};
  for (const [name, bytes] of Object.entries(files)) {
    results[name] = await page.evaluate(
      (data) => window.colourEngine.extractImageColors(window.fileOf(data)),
      [...bytes],
    );
  }
  assert.deepEqual(results, { normal: ['#FF0000'], tooLarge: null, tooWide: null, huge: null });
});
