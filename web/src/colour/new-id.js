// Identifiers for new palettes and colours: lower-case version-4 UUID text, drawn at random or
// derived from a text.

const HEX = '0123456789abcdef';

function randomNibbles(count) {
  const bytes = new Uint8Array(count);
  const cryptoApi = globalThis.crypto;
  if (cryptoApi && typeof cryptoApi.getRandomValues === 'function') {
    cryptoApi.getRandomValues(bytes);
    return Array.from(bytes, (b) => b & 15);
  }
  return Array.from(bytes, () => Math.floor(Math.random() * 16));
}

// 32 nibbles as version-4 UUID text (the version and variant nibbles set).
function uuidText(n) {
  n[12] = 4;
  n[16] = 8 + (n[16] & 3);
  const digits = n.map((d) => HEX[d]).join('');
  return `${digits.slice(0, 8)}-${digits.slice(8, 12)}-${digits.slice(12, 16)}-${digits.slice(16, 20)}-${digits.slice(20)}`;
}

function fallbackUuid() {
  return uuidText(randomNibbles(32));
}

/** A new lower-case version-4 UUID; never throws. */
export function newId() {
  try {
    const cryptoApi = globalThis.crypto;
    if (cryptoApi && typeof cryptoApi.randomUUID === 'function') {
      return String(cryptoApi.randomUUID()).toLowerCase();
    }
  } catch {
    // fall through to the manual form
  }
  return fallbackUuid();
}

// 128 bits of a text: four 32-bit lanes, each character mixed into all of them.
function textBits(text) {
  let h1 = 1779033703;
  let h2 = 3144134277;
  let h3 = 1013904242;
  let h4 = 2773480762;
  for (let i = 0; i < text.length; i += 1) {
    const k = text.charCodeAt(i);
    h1 = h2 ^ Math.imul(h1 ^ k, 597399067);
    h2 = h3 ^ Math.imul(h2 ^ k, 2869860233);
    h3 = h4 ^ Math.imul(h3 ^ k, 951274213);
    h4 = h1 ^ Math.imul(h4 ^ k, 2716044179);
  }
  h1 = Math.imul(h3 ^ (h1 >>> 18), 597399067);
  h2 = Math.imul(h4 ^ (h2 >>> 22), 2869860233);
  h3 = Math.imul(h1 ^ (h3 >>> 17), 951274213);
  h4 = Math.imul(h2 ^ (h4 >>> 19), 2716044179);
  h1 ^= h2 ^ h3 ^ h4;
  h2 ^= h1;
  h3 ^= h1;
  h4 ^= h1;
  return [h1, h2, h3, h4];
}

/** A lower-case version-4-form UUID made from `text`: the same text gives the same id on every computer. */
export function idFromText(text) {
  const n = [];
  for (const word of textBits(String(text))) {
    for (let shift = 28; shift >= 0; shift -= 4) n.push((word >>> shift) & 15);
  }
  return uuidText(n);
}
