// Pure placement rules of the floating panels beside the bar, and the focus cycle of a dialog.

const finite = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** Where a panel goes beside the anchor (below unless above has more room), and how tall it may be. */
export function panelPlacement(anchor, windowHeight, panelHeight, { margin = 12, gap = 8, minHeight = 120 } = {}) {
  const top = finite(anchor?.top);
  const bottom = finite(anchor?.bottom);
  const H = finite(windowHeight);
  const W = Math.max(0, finite(panelHeight));
  const roomBelow = H - bottom - gap - margin;
  const roomAbove = top - gap - margin;
  const side = roomBelow >= W || roomBelow >= roomAbove ? 'below' : 'above';
  const room = Math.max(0, side === 'below' ? roomBelow : roomAbove);
  const cap = Math.max(0, H - 2 * margin);
  const edge = Math.max(0, side === 'below' ? H - bottom - gap : top - gap);
  let maxHeight = side === 'below' ? room : Math.min(W, room);
  maxHeight = Math.max(maxHeight, Math.min(minHeight, cap));
  maxHeight = Math.min(maxHeight, cap, edge);
  const panelTop = side === 'below' ? bottom + gap : Math.max(0, top - gap - maxHeight);
  return { side, top: Math.round(panelTop), maxHeight: Math.round(maxHeight) };
}

/** Below the anchor when it fits (or when above does not), else above; no height cap. */
export function besideBar(anchor, panelHeight, windowHeight, { gap = 8, margin = 8 } = {}) {
  const h = finite(panelHeight);
  const belowTop = finite(anchor?.bottom) + gap;
  const aboveTop = finite(anchor?.top) - gap - h;
  const below = belowTop + h <= finite(windowHeight) - margin || aboveTop < margin;
  return { side: below ? 'below' : 'above', top: Math.round(below ? belowTop : aboveTop) };
}

export function withinEdgeMargin(value, margin = 8) {
  return typeof value === 'number' && Number.isFinite(value) && value < margin;
}

/** The index Tab (or Shift+Tab) moves to among `count` focusable elements; never leaves them. */
export function nextFocusIndex(count, current, backwards) {
  if (!(typeof count === 'number' && Number.isFinite(count) && count > 0)) return -1;
  if (!Number.isInteger(current) || current < 0 || current > count - 1) return backwards ? count - 1 : 0;
  return backwards ? (current - 1 + count) % count : (current + 1) % count;
}

export function escapeReachesPanels(nowhere, onBar) {
  return Boolean(nowhere || onBar);
}
