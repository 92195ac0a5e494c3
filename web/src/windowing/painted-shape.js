// The parts of the bar window the page paints, for the shell's window shape: whole physical
// pixels relative to the window's top-left corner. Outside them clicks reach the windows
// below, and where no compositor runs nothing is drawn there (unpainted pixels would be black).
// Rounded corners are followed row by row; shadows are left out: a compositor paints them
// whatever the shape, and without one they could only be drawn black.

const CORNERS = [
  ['borderTopLeftRadius', 'topLeft'], ['borderTopRightRadius', 'topRight'],
  ['borderBottomLeftRadius', 'bottomLeft'], ['borderBottomRightRadius', 'bottomRight'],
];

/** A corner radius in CSS px from its computed text ("12px", "12px 8px", "50%"); the smaller axis. */
export function radiusPx(text, width, height) {
  const parts = String(text || '').trim().split(/\s+/).filter(Boolean).slice(0, 2);
  if (parts.length === 0) return 0;
  const values = parts.map((part, i) => {
    const n = parseFloat(part);
    if (!Number.isFinite(n) || n <= 0) return 0;
    if (!part.endsWith('%')) return n;
    const base = parts.length === 1 ? Math.min(width, height) : (i === 0 ? width : height);
    return (n / 100) * base;
  });
  return Math.min(...values);
}

const SQUARE = Object.freeze({ topLeft: 0, topRight: 0, bottomLeft: 0, bottomRight: 0 });

function radiiOf(el, box, win) {
  let style = null;
  try { style = win.getComputedStyle(el); } catch { style = null; }
  // Most boxes are square: one read of the shorthand tells.
  const all = style?.borderRadius;
  if (!style || !all || all === '0px') return SQUARE;
  const radii = {};
  for (const [property, corner] of CORNERS) radii[corner] = radiusPx(style[property], box.width, box.height);
  return radii;
}

const sameBox = (a, b) => Math.abs(a.left - b.left) <= 1 && Math.abs(a.top - b.top) <= 1
  && Math.abs(a.right - b.right) <= 1 && Math.abs(a.bottom - b.bottom) <= 1;

/**
 * The corner radii that shape an element: its own, or, when it has none, those of its first
 * child when that fills it (the bar root is a plain box around its rounded card).
 */
export function paintedRadii(el, box, win) {
  const own = radiiOf(el, box, win);
  if (own.topLeft > 0 || own.topRight > 0 || own.bottomLeft > 0 || own.bottomRight > 0) return own;
  const child = el.firstElementChild;
  let childBox = null;
  try { childBox = child ? child.getBoundingClientRect() : null; } catch { childBox = null; }
  return childBox && sameBox(childBox, box) ? radiiOf(child, childBox, win) : own;
}

/**
 * How far row `i` (counted in from a rounded edge) starts inside the corner's square: the
 * pixels whose centres lie inside the curve are kept.
 */
function cornerInset(radius, i) {
  if (!(radius > 0) || i >= radius) return 0;
  const dy = radius - (i + 0.5);
  return Math.max(0, Math.ceil(radius - Math.sqrt(Math.max(0, radius * radius - dy * dy)) - 0.5));
}

/**
 * One box (CSS px, viewport) as window rectangles {x, y, width, height} in physical pixels,
 * with rows of equal width merged at the rounded corners. An edge pixel is kept when the box
 * covers most of it: one barely touched would show, without a compositor, as a black line.
 */
export function boxToPixels(box, radii, scale) {
  const s = scale > 0 ? scale : 1;
  const left = Math.round(box.left * s);
  const top = Math.round(box.top * s);
  const right = Math.round(box.right * s);
  const bottom = Math.round(box.bottom * s);
  const width = right - left;
  const height = bottom - top;
  if (width <= 0 || height <= 0) return [];
  const half = Math.min(width, height) / 2;
  const r = {};
  for (const [, corner] of CORNERS) r[corner] = Math.min(half, Math.max(0, (radii?.[corner] || 0) * s));
  const insets = (y) => {
    const fromTop = y - top;
    const fromBottom = bottom - 1 - y;
    return [
      Math.max(cornerInset(r.topLeft, fromTop), cornerInset(r.bottomLeft, fromBottom)),
      Math.max(cornerInset(r.topRight, fromTop), cornerInset(r.bottomRight, fromBottom)),
    ];
  };
  const out = [];
  const push = (y0, y1, [l, rr]) => out.push({ x: left + l, y: y0, width: width - l - rr, height: y1 - y0 });
  // Only the rows of the corners differ; the straight middle is one row standing for all.
  const topEnd = Math.min(bottom, top + Math.ceil(Math.max(r.topLeft, r.topRight)));
  const bottomStart = Math.max(topEnd, bottom - Math.ceil(Math.max(r.bottomLeft, r.bottomRight)));
  const rows = [];
  for (let y = top; y < topEnd; y += 1) rows.push(y);
  if (topEnd < bottomStart) rows.push(topEnd);
  for (let y = bottomStart; y < bottom; y += 1) rows.push(y);
  let start = top;
  let current = insets(top);
  for (const y of rows) {
    const next = insets(y);
    if (next[0] === current[0] && next[1] === current[1]) continue;
    push(start, y, current);
    start = y;
    current = next;
  }
  push(start, bottom, current);
  return out.filter((rect) => rect.width > 0 && rect.height > 0);
}

/** Whether a running animation or transition takes an element's opacity below full. */
function fadesOut(animation) {
  if (animation.playState !== 'running') return false;
  try {
    const frames = animation.effect?.getKeyframes?.() || [];
    const last = [...frames].reverse().find((frame) => 'opacity' in frame);
    return Boolean(last) && Number.parseFloat(last.opacity) < 1;
  } catch {
    return false;
  }
}

/**
 * Whether an element paints opaque: not fading out, nor resting see-through. Where no
 * compositor blends the window, a see-through part is drawn darkened (black near the end of a
 * fade), so the window stops showing a part as it starts to fade out. A part fading in is
 * shown from its first frame: the window takes its clicks only where it shows.
 */
export function paintsOpaque(el, win) {
  let animations = [];
  try { animations = typeof el.getAnimations === 'function' ? el.getAnimations() : []; } catch { animations = []; }
  if (animations.some(fadesOut)) return false;
  if (animations.some((animation) => animation.playState === 'running')) return true;
  let style = null;
  try { style = win.getComputedStyle(el); } catch { style = null; }
  return !(style && Number.parseFloat(style.opacity) < 1);
}

/**
 * The painted window rectangles of the shown elements ({ el, box, opaque }), in physical pixels,
 * and the part of them that paints at full opacity (`drawn`). A panel held invisible until the
 * window fits it paints nothing yet.
 */
export function paintedPixels(painted, win, scale) {
  const rects = [];
  const drawn = [];
  for (const { el, box, opaque } of painted) {
    if (el._qvWinHeld === true) continue;
    const pixels = boxToPixels(box, paintedRadii(el, box, win), scale);
    rects.push(...pixels);
    if (opaque) drawn.push(...pixels);
  }
  return { rects, drawn };
}

/**
 * Sends the window shape only when it changed: `show(rects, drawn)` for painted parts (`drawn`,
 * when given, the part of them the window may show where no compositor blends it), `show(null)`
 * for the whole window. `forget()` makes the next call send again (the window was moved or
 * resized). A shell that refuses shapes is told once and then left alone.
 */
export function createShapeSender(send) {
  let last;
  let lastDrawn = '';
  let givenUp = false;
  // What the last painted parts were made from: the elements, held or not, opaque or not, their
  // boxes and classes, the scale.
  let lastSource = null;
  const sourceOf = (parts, scale) => {
    const out = [scale];
    for (const { el, box, opaque } of parts) out.push(el, el.className, el._qvWinHeld === true, opaque, box.left, box.top, box.right, box.bottom);
    return out;
  };
  const sameSource = (a, b) => Boolean(a) && a.length === b.length && a.every((v, i) => v === b[i]);
  return {
    /** The painted parts of the shown elements ({ el, box }); read again only when those changed. */
    showPainted(painted, win, scale) {
      const parts = painted.map(({ el, box }) => ({ el, box, opaque: paintsOpaque(el, win) }));
      const source = sourceOf(parts, scale);
      if (last !== 'whole' && sameSource(lastSource, source)) return;
      lastSource = source;
      const { rects, drawn } = paintedPixels(parts, win, scale);
      this.show(rects, drawn.length === rects.length ? undefined : drawn);
    },
    show(rects, drawn) {
      if (givenUp || typeof send !== 'function') return;
      const key = rects ? JSON.stringify(rects) : 'whole';
      const drawnKey = drawn ? JSON.stringify(drawn) : '';
      if (key === last && drawnKey === lastDrawn) return;
      last = key;
      lastDrawn = drawnKey;
      Promise.resolve()
        .then(() => (drawn ? send(rects, drawn) : send(rects)))
        .catch((error) => {
          givenUp = true;
          console.error('The window could not be cut to the parts the bar paints; its margins take clicks:', error);
        });
    },
    forget() { last = undefined; lastDrawn = ''; lastSource = null; },
    lastSent() { return last; },
  };
}
