// Swatch drag and swap: press a swatch, move more than 5 px, release over another swatch
// (on the bar or in the overflow panel) and the two colours exchange places.
import { activePalette, dropState, ensureState, visibleSwatches, saveOrThrow, failedEditText } from './state.js';
import { createSwatchRow } from './swatches.js';
import { toast } from './toast.js';
import { openers } from './openers.js';
import { shownOverflowPanel } from './panels.js';

export const DRAG_THRESHOLD_PX = 5;

/** True once the pointer has moved more than the threshold on either axis. */
export function pastDragThreshold(start, current, threshold = DRAG_THRESHOLD_PX) {
  if (!start || !current) return false;
  return Math.abs(current.x - start.x) > threshold || Math.abs(current.y - start.y) > threshold;
}

export function validSwapIndexes(from, to, count) {
  const ok = (n) => Number.isInteger(n) && n >= 0 && n < count;
  return ok(from) && ok(to);
}

/**
 * The colour list with the colours `fromId` and `toId` exchanged (all their fields travel with
 * them), or null when either is gone or they are the same colour.
 */
export function swapColorsById(colors, fromId, toId) {
  const list = Array.isArray(colors) ? colors : [];
  const from = list.findIndex((c) => c && c.id === fromId);
  const to = list.findIndex((c) => c && c.id === toId);
  if (from < 0 || to < 0 || from === to || !validSwapIndexes(from, to, list.length)) return null;
  const next = list.slice();
  [next[from], next[to]] = [next[to], next[from]];
  return next;
}

const initial = () => ({
  swatch: null, index: -1, colorId: null, ghost: null, originalBackground: '', startX: 0, startY: 0, isDragging: false, listeners: null,
});
let dragState = initial();

/** The nearest swatch at or around the element, when it lies on the bar or in the overflow panel. */
export function swatchTarget(element) {
  const swatch = element?.closest?.('.qv-swatch');
  if (!swatch) return null;
  return swatch.closest('#qv-wrap, #qv-overflow-panel') ? swatch : null;
}

function elementUnder(x, y) {
  const ghost = dragState.ghost;
  if (ghost) ghost.style.display = 'none';
  const element = document.elementFromPoint(x, y);
  if (ghost) ghost.style.display = '';
  return element;
}

function clearDragOver() {
  for (const el of document.querySelectorAll('.qv-swatch.drag-over')) el.classList.remove('drag-over');
}

export function resetSwatchDrag() {
  document.getElementById('qv-wrap')?.classList.remove('dragging-active');
  document.body?.classList.remove('qv-dragging');
  const { swatch, listeners, ghost } = dragState;
  if (listeners) {
    document.removeEventListener('mousemove', listeners.move);
    document.removeEventListener('mouseup', listeners.up);
  }
  ghost?.remove();
  if (swatch && swatch.dataset.nocopy === '1' && dragState.isDragging) {
    // The click that belongs to the release comes after mouseup: clear the mark once it has passed.
    setTimeout(() => {
      if (document.querySelector('.qv-pop')?._associatedSwatch !== swatch) delete swatch.dataset.nocopy;
    }, 0);
  }
  dragState = initial();
}

function startDragging(event) {
  const { swatch } = dragState;
  dragState.isDragging = true;
  swatch.dataset.nocopy = '1';
  document.getElementById('qv-wrap')?.classList.add('dragging-active');
  document.body.classList.add('qv-dragging');
  dragState.originalBackground = swatch.style.backgroundColor;
  swatch.classList.add('dragging');
  swatch.style.backgroundColor = '#f3f4f6';
  swatch.style.border = '2px dashed #3b82f6';
  const ghost = document.createElement('div');
  ghost.className = 'qv-drag-ghost';
  const style = {
    position: 'fixed', width: '28px', height: '28px', 'border-radius': '8px', border: '2px solid #3b82f6',
    'background-color': dragState.originalBackground, 'pointer-events': 'none', 'z-index': '2147483648', opacity: '0.8',
    'box-shadow': '0 4px 12px rgba(0, 0, 0, 0.3)', transform: 'translate(-50%, -50%) rotate(5deg)',
  };
  for (const [k, v] of Object.entries(style)) ghost.style.setProperty(k, v);
  document.body.appendChild(ghost);
  dragState.ghost = ghost;
}

export function onSwatchDragMove(event) {
  if (!dragState.swatch) return;
  if (event.buttons === 0) {
    // The button was released where no release reached us: end as a release over nothing.
    restoreSwatch();
    resetSwatchDrag();
    return;
  }
  if (!dragState.isDragging) {
    if (!pastDragThreshold({ x: dragState.startX, y: dragState.startY }, { x: event.clientX, y: event.clientY })) return;
    startDragging(event);
  }
  const { ghost } = dragState;
  ghost.style.left = `${event.clientX}px`;
  ghost.style.top = `${event.clientY}px`;
  clearDragOver();
  const target = swatchTarget(elementUnder(event.clientX, event.clientY));
  if (target && target !== dragState.swatch && target.dataset.colorId) target.classList.add('drag-over');
}

function restoreSwatch() {
  const { swatch } = dragState;
  if (!swatch) return;
  swatch.classList.remove('dragging');
  if (dragState.isDragging) {
    swatch.style.backgroundColor = dragState.originalBackground;
    swatch.style.border = '';
  }
  clearDragOver();
  dragState.ghost?.remove();
  dragState.ghost = null;
}

export function onSwatchDragEnd(event) {
  if (!dragState.swatch || !dragState.isDragging) {
    resetSwatchDrag();
    return;
  }
  const target = swatchTarget(elementUnder(event.clientX, event.clientY));
  const fromId = dragState.colorId;
  restoreSwatch();
  const toId = target && target !== dragState.swatch ? target.dataset.colorId : null;
  resetSwatchDrag();
  if (fromId && toId && fromId !== toId) swapSwatches(fromId, toId);
}

/** Arms a drag on a pressed swatch. */
export function beginSwatchDrag(event, swatch) {
  if (!swatch || !swatch.dataset.colorId) return;
  if (dragState.swatch) resetSwatchDrag();
  const move = (e) => onSwatchDragMove(e);
  const up = (e) => onSwatchDragEnd(e);
  dragState = {
    ...initial(),
    swatch,
    index: Number.parseInt(swatch.dataset.index, 10),
    colorId: swatch.dataset.colorId,
    startX: event.clientX,
    startY: event.clientY,
    listeners: { move, up },
  };
  document.addEventListener('mousemove', move);
  document.addEventListener('mouseup', up);
}

/** Watches a refused press: the first move past the threshold toasts why, once. */
export function refuseDragOnMove(event, refusal) {
  const start = { x: event.clientX, y: event.clientY };
  const stop = () => {
    document.removeEventListener('mousemove', move, true);
    document.removeEventListener('mouseup', stop, true);
  };
  const move = (e) => {
    if (e.buttons === 0) { stop(); return; }
    if (!pastDragThreshold(start, { x: e.clientX, y: e.clientY })) return;
    stop();
    toast(refusal);
  };
  document.addEventListener('mousemove', move, true);
  document.addEventListener('mouseup', stop, true);
}

let redrawHook = async () => {};
let switcherHook = null;
/** Lets the bar assembly hand over how the switcher is rebuilt after a swap. */
export function setSwapRedraw({ refresh, rebuildSwitcher } = {}) {
  if (typeof refresh === 'function') redrawHook = refresh;
  if (typeof rebuildSwitcher === 'function') switcherHook = rebuildSwitcher;
}

/**
 * Exchanges two colours of the active palette, found by id in a fresh read: when the store
 * changed meanwhile, the two colours the user dragged are still the ones exchanged, and
 * nothing happens when either is gone.
 */
export async function swapSwatches(fromId, toId) {
  try {
    dropState();
    const state = await ensureState();
    const palette = activePalette(state);
    if (!palette || palette.isLocked) return;
    const colors = swapColorsById(palette.colors, fromId, toId);
    if (!colors) return;
    const list = state.list.map((p) => (p.id === palette.id ? { ...p, colors } : p));
    await saveOrThrow({ corvella_templates: list });
    const next = { ...palette, colors };
    const root = document.getElementById('qv-wrap');
    const oldRow = root?.querySelector('.qv-card .qv-swatches-container');
    if (oldRow) {
      const row = createSwatchRow(next, visibleSwatches);
      row.style.opacity = '0';
      oldRow.replaceWith(row);
      requestAnimationFrame(() => {
        row.style.transition = 'opacity 0.2s ease';
        row.style.opacity = '1';
      });
      if (switcherHook) switcherHook(list, state.aid);
      if (shownOverflowPanel()) openers.openOverflowPanel(next);
    } else {
      await redrawHook();
    }
  } catch (error) {
    console.error('Error reordering swatches:', error);
    toast(failedEditText('Failed to reorder swatches', error));
  }
}
