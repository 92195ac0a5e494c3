// How much the store may hold; the desktop program and the browser extension's host refuse the same.

/** Palettes that are not deleted. */
export const MAX_STORED_PALETTES = 10000;
/** The store file's size in bytes (40 MiB). */
export const MAX_STORE_BYTES = 40 * 1024 * 1024;

/** @param {number} count */
export function paletteLimitText(count = MAX_STORED_PALETTES) {
  return `You have reached the limit of ${count.toLocaleString('en-US')} palettes`;
}
