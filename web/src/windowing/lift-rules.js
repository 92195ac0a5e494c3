// Pure lift rules of the bar window: how far its top must rise so that a panel opening
// upward has room, and how a new lift settles against the one in force.

export const maxLift = 2000;
export const liftHysteresis = 32;

/** The lift in CSS px a panel of `wanted` height needs above the bar (0 when it fits below). */
export function fitPanelInWindow({
  wanted, roomAbove, roomBelow, inset = 24, gap = 8, margin = 12, maxLift: cap = maxLift, slack = 2,
} = {}) {
  const w = typeof wanted === 'number' && Number.isFinite(wanted) ? Math.ceil(wanted) : 0;
  const need = w > 0 ? w + slack : 0;
  if (need <= 0 || !Number.isFinite(roomAbove) || !Number.isFinite(roomBelow)) return 0;
  const usableBelow = roomBelow - gap - margin;
  const usableAbove = roomAbove - gap - margin;
  if (usableBelow >= need || usableBelow >= usableAbove) return 0;
  const above = Math.min(need + gap + margin, roomAbove);
  return Math.max(0, Math.min(Math.round(above - inset), cap));
}

/**
 * The lift to apply for a needed lift `k` while `current` is in force: a drop of less than
 * 32 px keeps the current lift; anything else lands on whole device pixels.
 */
export function settleLift(k, current, scale) {
  if (k > 0 && k < current && current - k < liftHysteresis) return current;
  if (!(k > 0)) return 0;
  return scale > 0 ? Math.round(k * scale) / scale : k;
}
