// Identifiers for new palettes and colours: lower-case version-4 UUID text.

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

function fallbackUuid() {
  const n = randomNibbles(32);
  n[12] = 4;
  n[16] = 8 + (n[16] & 3);
  const digits = n.map((d) => HEX[d]).join('');
  return `${digits.slice(0, 8)}-${digits.slice(8, 12)}-${digits.slice(12, 16)}-${digits.slice(16, 20)}-${digits.slice(20)}`;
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
