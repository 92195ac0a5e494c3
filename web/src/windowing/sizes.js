// Pure size and position rules of the bar window: what counts toward its size, the fitted
// size, physical pixels, and where a remembered position lands on the monitors of today.

export const windowPad = 24;
export const barInset = Object.freeze({ x: 24, y: 24 });
export const windowFloor = Object.freeze({ width: 400, height: 80 });
export const windowCeiling = Object.freeze({ width: 8192, height: 8192 });
export const workingHeight = 720;
export const workingExtraWidth = 200;
export const sizeTolerance = 2;
export const dialogMargin = 40;
export const lingerMs = 700;
export const shrinkDelayMs = 260;

const num = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

function normalRect(rect) {
  const left = num(rect.left);
  const top = num(rect.top);
  const width = rect.width === undefined ? num(rect.right) - left : num(rect.width);
  const height = rect.height === undefined ? num(rect.bottom) - top : num(rect.height);
  const right = rect.right === undefined ? left + width : num(rect.right);
  const bottom = rect.bottom === undefined ? top + height : num(rect.bottom);
  return { left, top, right, bottom, width, height };
}

export function countsTowardSize(rect) {
  if (!rect || rect.elastic === true) return false;
  const r = normalRect(rect);
  return r.width > 0 && r.height > 0;
}

export function contentExtent(rects) {
  let extent = null;
  for (const rect of rects || []) {
    if (!countsTowardSize(rect)) continue;
    const r = normalRect(rect);
    extent = extent
      ? { right: Math.max(extent.right, r.right), bottom: Math.max(extent.bottom, r.bottom) }
      : { right: r.right, bottom: r.bottom };
  }
  return extent;
}

export function contentSize(rects, pad = windowPad) {
  const extent = contentExtent(rects);
  if (!extent) return { width: 0, height: 0 };
  return { width: Math.ceil(Math.max(0, extent.right) + pad), height: Math.ceil(Math.max(0, extent.bottom) + pad) };
}

export function fitWindowSize({
  rects = [], armed = false, working = null, floor = windowFloor, ceiling = windowCeiling, pad = windowPad, extraHeight = 0,
} = {}) {
  const content = contentSize(rects, pad);
  const empty = content.width === 0 && content.height === 0;
  let width = content.width;
  let height = content.height + (empty ? 0 : num(extraHeight));
  if (armed && working) {
    width = Math.max(width, Math.ceil(num(working.width)));
    height = Math.max(height, Math.ceil(num(working.height)));
  }
  width = Math.min(Math.max(width, floor.width), ceiling.width);
  height = Math.min(Math.max(height, floor.height), ceiling.height);
  return { width, height, empty };
}

export function toPhysical(size, scale) {
  const s = typeof scale === 'number' && scale > 0 ? scale : 1;
  return { width: Math.ceil(num(size?.width) * s), height: Math.ceil(num(size?.height) * s) };
}

export function sizeChanged(previous, next, tolerance = sizeTolerance) {
  if (!previous) return true;
  return Math.abs(previous.width - next.width) > tolerance || Math.abs(previous.height - next.height) > tolerance;
}

export function pastDragThreshold(from, to, threshold = 5) {
  if (!from || !to) return false;
  return Math.abs(to.x - from.x) > threshold || Math.abs(to.y - from.y) > threshold;
}

/** Keeps a window position that still shows enough of the window, else centres it near the top of the nearest monitor. */
export function placeOnMonitor(position, size, monitors, { minVisible = 96 } = {}) {
  const usable = (monitors || []).filter((m) => m && m.position && m.size && m.size.width > 0);
  const round = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : fallback);
  const x = round(position?.x, 0);
  const y = round(position?.y, 0);
  const w = Math.max(1, round(size?.width, 1));
  const h = Math.max(1, round(size?.height, 1));
  if (usable.length === 0) return { x, y };
  const bounds = (m) => ({
    left: m.position.x, top: m.position.y, right: m.position.x + m.size.width, bottom: m.position.y + m.size.height,
    width: m.size.width,
  });
  for (const m of usable) {
    const b = bounds(m);
    const overlapX = Math.min(x + w, b.right) - Math.max(x, b.left);
    const overlapY = Math.min(y + h, b.bottom) - Math.max(y, b.top);
    if (overlapX >= Math.min(minVisible, w) && overlapY >= Math.min(minVisible, h)) return { x, y };
  }
  let best = null;
  let bestDistance = Infinity;
  for (const m of usable) {
    const b = bounds(m);
    const dx = Math.max(b.left - x, 0, x - b.right);
    const dy = Math.max(b.top - y, 0, y - b.bottom);
    const distance = dx * dx + dy * dy;
    if (distance < bestDistance) { best = b; bestDistance = distance; }
  }
  return {
    x: Math.round(Math.max(best.left, Math.min(best.right - w, best.left + (best.width - w) / 2))),
    y: Math.round(Math.max(best.top, Math.min(best.bottom - h, best.top + 48))),
  };
}

/**
 * Where the bar window goes back at start: kept where the bar itself (the window less its clear
 * margin, `barInset` on each side at `scale`) still shows enough, so that a bar the user left at a
 * screen's edge keeps its place; else as `placeOnMonitor` puts the window.
 */
export function placeBarWindowOnMonitor(position, size, monitors, scale = 1) {
  const placed = placeOnMonitor(position, size, monitors);
  if (placed.x === Math.round(position?.x) && placed.y === Math.round(position?.y)) return placed;
  const ix = Math.round(barInset.x * (scale > 0 ? scale : 1));
  const iy = Math.round(barInset.y * (scale > 0 ? scale : 1));
  const bar = { x: num(Math.round(position?.x)) + ix, y: num(Math.round(position?.y)) + iy };
  const barSize = { width: num(size?.width) - 2 * ix, height: num(size?.height) - 2 * iy };
  const kept = placeOnMonitor(bar, barSize, monitors);
  return kept.x === bar.x && kept.y === bar.y ? { x: bar.x - ix, y: bar.y - iy } : placed;
}

/**
 * The move {dx, dy} that brings a box wholly inside an area, on every edge and corner; the left
 * and top edges win when the box is larger than the area. Both are whole pixels.
 */
export function pullBackInto(box, area) {
  const along = (low, high, areaLow, areaHigh) => {
    if (high > areaHigh) return Math.max(areaHigh - high, areaLow - low);
    if (low < areaLow) return areaLow - low;
    return 0;
  };
  return {
    dx: Math.round(along(box.left, box.right, area.left, area.right)),
    dy: Math.round(along(box.top, box.bottom, area.top, area.bottom)),
  };
}
