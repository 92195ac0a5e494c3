// The bar as a drop target: one image (its colours make a palette) or one palette file.
import { openers } from './openers.js';
import { toast } from './toast.js';

export const DROP_MARGIN_PX = 12;
const OTHER_FILE = 'Please drop an image or .corvella file';

/** True when the point lies within the rectangle grown by the margin (edges included). */
export function isNearRect(point, rect, margin = DROP_MARGIN_PX) {
  if (!point || !rect) return false;
  const { x, y } = point;
  if (!Number.isFinite(x) || !Number.isFinite(y)) return false;
  return x >= rect.left - margin && x <= rect.right + margin && y >= rect.top - margin && y <= rect.bottom + margin;
}

/** The first dropped file (or null) and whether there were several. */
export function pickDroppedFile(files) {
  const list = files ? Array.from(files) : [];
  return { file: list[0] || null, several: list.length > 1 };
}

/** "image", "palette" or "other": the MIME type is asked before the name. */
export function droppedFileKind(file) {
  if (!file) return 'other';
  const type = String(file.type || '').toLowerCase();
  if (type.startsWith('image/')) return 'image';
  const name = String(file.name || '').toLowerCase();
  if (type === 'application/json' || name.endsWith('.corvella') || name.endsWith('.json')) return 'palette';
  return 'other';
}

export function dropRefusal(kind) {
  if (kind === 'palette') return null;
  if (kind === 'image') return 'One file at a time';
  return OTHER_FILE;
}

const carriesFiles = (event) => Array.from(event.dataTransfer?.types || []).includes('Files');

/** Hands a dropped file to the panel that makes a palette of it. */
export function handleDroppedFile(file, several) {
  const kind = droppedFileKind(file);
  if (kind === 'image') {
    if (several) toast(dropRefusal('image'));
    if (typeof openers.extractFromImage === 'function') openers.extractFromImage(file);
    else toast("Can't extract colors from images yet");
  } else if (kind === 'palette') {
    if (typeof openers.importPaletteFile === 'function') openers.importPaletteFile(file, several);
    else toast("Can't import palette files yet");
  } else {
    toast(OTHER_FILE);
  }
}

let removeInstalled = null;

/** Makes the bar root the drop target, replacing an earlier installation; answers the removal. */
export function acceptDroppedFiles(root) {
  removeInstalled?.();
  const forBar = (event) => carriesFiles(event)
    && ((event.target instanceof Node && root.contains(event.target))
      || isNearRect({ x: event.clientX, y: event.clientY }, root.getBoundingClientRect()));
  const over = (event) => {
    if (!forBar(event)) return;
    event.preventDefault();
    root.classList.add('qv-drag-over');
  };
  const leave = (event) => {
    if (!(event.target instanceof Node && root.contains(event.target))) root.classList.remove('qv-drag-over');
  };
  const drop = (event) => {
    root.classList.remove('qv-drag-over');
    if (!forBar(event)) return;
    event.preventDefault();
    const { file, several } = pickDroppedFile(event.dataTransfer?.files);
    if (file) handleDroppedFile(file, several);
  };
  const listeners = [['dragenter', over], ['dragover', over], ['dragleave', leave], ['drop', drop]];
  for (const [type, fn] of listeners) document.addEventListener(type, fn);
  const remove = () => {
    for (const [type, fn] of listeners) document.removeEventListener(type, fn);
    if (removeInstalled === remove) removeInstalled = null;
  };
  removeInstalled = remove;
  return remove;
}
