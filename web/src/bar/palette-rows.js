// The rows of the palette menu: drawn when the menu opens from the palettes as they are then,
// only those matching the search, and with many palettes only the rows in view (spacers stand
// for the rest), so the menu costs the same with ten palettes as with ten thousand.
import { makeElement } from './state.js';

/** Up to this many matching palettes every row is drawn; above it only the rows in view. */
export const WINDOWED_ABOVE = 60;
// Rows drawn beyond each edge of the view, so a short scroll shows rows already there.
const OVERSCAN = 8;
// A row's height before one has been measured (8 px padding above and below an 18 px line).
const ROW_HEIGHT_GUESS = 34;

/** Whether a row whose lower-cased name is `rowName` shows for the search text. */
export function matchesPaletteSearch(rowName, query) {
  const wanted = String(query ?? '').toLowerCase().trim();
  return wanted === '' || String(rowName ?? '').toLowerCase().includes(wanted);
}

/**
 * The part of `count` rows of `rowHeight` to draw for a view scrolled to `scrollTop` and
 * `viewHeight` tall: `{ first, end }` (end excluded), with OVERSCAN rows either side.
 */
export function rowsInView({ count, rowHeight, scrollTop, viewHeight }) {
  if (count <= WINDOWED_ABOVE) return { first: 0, end: count };
  const h = rowHeight > 0 ? rowHeight : ROW_HEIGHT_GUESS;
  const top = Math.max(0, Math.floor(scrollTop / h) - OVERSCAN);
  const first = Math.min(top, Math.max(0, count - 1));
  const end = Math.min(count, Math.ceil((scrollTop + Math.max(viewHeight, h)) / h) + OVERSCAN);
  return { first, end: Math.max(end, first + 1) };
}

/**
 * Draws palette rows into `container`. `palettes()` and `query()` give what to draw,
 * `unitFor(palette)` the nodes of one palette's row. Rows already drawn for the same palette
 * object are kept (with their focus and hover) until `forget` drops them.
 */
export function createPaletteRows(container, { palettes, query, unitFor }) {
  const before = makeElement('div', 'qv-options-spacer');
  const after = makeElement('div', 'qv-options-spacer');
  for (const spacer of [before, after]) spacer.setAttribute('aria-hidden', 'true');
  let noResults = null;
  let units = new Map();
  let rowHeight = 0;
  let matched = { list: null, query: null, found: [] };

  function matching() {
    const list = palettes();
    const q = query();
    if (matched.list !== list || matched.query !== q) {
      matched = { list, query: q, found: list.filter((p) => matchesPaletteSearch(String(p?.name ?? '').toLowerCase(), q)) };
    }
    return matched.found;
  }

  function unit(palette) {
    const kept = units.get(palette.id);
    if (kept && kept.palette === palette) return kept.nodes;
    const nodes = unitFor(palette);
    units.set(palette.id, { palette, nodes });
    return nodes;
  }

  const setHeight = (el, px) => { const value = `${px}px`; if (el.style.height !== value) el.style.height = value; };

  function draw() {
    const found = matching();
    const view = rowsInView({
      count: found.length, rowHeight, scrollTop: container.scrollTop, viewHeight: container.clientHeight,
    });
    const wanted = [];
    for (let i = view.first; i < view.end && i < found.length; i += 1) wanted.push(...unit(found[i]));
    const keep = new Set([before, after, noResults, ...wanted]);
    for (const child of [...container.children]) if (!keep.has(child)) child.remove();
    if (before.parentNode !== container) container.prepend(before);
    if (after.parentNode !== container) before.after(after);
    let cursor = before.nextSibling;
    for (const node of wanted) {
      if (cursor === node) cursor = cursor.nextSibling;
      else container.insertBefore(node, cursor);
    }
    if (!rowHeight) {
      const row = wanted.find((node) => node.classList.contains('qv-select-option') && node.style.display !== 'none');
      if (row && row.offsetHeight > 0) rowHeight = row.offsetHeight;
    }
    const h = rowHeight || ROW_HEIGHT_GUESS;
    setHeight(before, view.first * h);
    setHeight(after, Math.max(0, found.length - view.end) * h);
    if (found.length === 0 && !noResults) {
      noResults = makeElement('div', 'qv-no-results');
      noResults.textContent = 'No palettes found';
      container.appendChild(noResults);
    }
    if (noResults) {
      const display = found.length === 0 ? '' : 'none';
      if (noResults.style.display !== display) noResults.style.display = display;
    }
  }

  container.addEventListener('scroll', () => { if (matching().length > WINDOWED_ABOVE) draw(); }, { passive: true });

  return {
    draw,
    matching,
    windowed: () => matching().length > WINDOWED_ABOVE,
    /** Drops the rows kept for reuse; the next draw builds them afresh. */
    forget() { units = new Map(); },
    /** Takes every row off the page (the menu closed). */
    clear() {
      units = new Map();
      matched = { list: null, query: null, found: [] };
      container.replaceChildren();
      noResults = null;
    },
  };
}
