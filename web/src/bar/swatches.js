// The swatch row: the first six colours with group lines, the "+N" button and the add
// button; copying a colour in the user's format; adding a colour; group emphasis.
import {
  addColorLabel, formatColorForCopy, countCopyFormatUse, generateColorName, moreColorsLabel, simulateVision,
  swatchHoverLabel, uniqueColorName,
} from '../colour/index.js';
import { platformAdapter, isFailedRead } from '../platform/index.js';
import { lockRefusal } from './locks.js';
import { setHoverLabel } from './hover-labels.js';
import { closePopovers, isTabKey, shownOverflowPanel } from './panels.js';
import { openers } from './openers.js';
import {
  activePalette, barState, barStore, ensureState, makeElement, newId, rememberRecentColor, strictBarStore, visibleSwatches, saveOrThrow,
} from './state.js';
import { toast } from './toast.js';
import { firstDividerIndex, groupOfColor } from './groups.js';
import { icon } from './icon.js';

let refreshHook = async () => {};

/** Lets the bar assembly hand over its redraw. */
export function setSwatchRefresh(fn) { refreshHook = fn; }

const padlockClosed = [['rect', { x: '5', y: '11', width: '14', height: '10', rx: '2', fill: 'currentColor' }], ['path', { d: 'M8 11V7a4 4 0 0 1 8 0v4' }]];
const pencilPaths = [['path', { d: 'M4 20h4L19 9l-4-4L4 16v4z' }]];
const plusPaths = [['line', { x1: '12', y1: '5', x2: '12', y2: '19' }], ['line', { x1: '5', y1: '12', x2: '19', y2: '12' }]];

// The swatch's glyphs are built once and cloned.
const glyphs = new Map();
function glyph(key, paths, size) {
  if (!glyphs.has(key)) glyphs.set(key, icon(paths, size));
  return glyphs.get(key).cloneNode(true);
}

export function swatchAccessibleName(name, hex) {
  return `${name}, ${hex}. Copies the color code. Right-click to edit.`;
}

export { firstDividerIndex, groupOfColor };

function openEditorFor(swatch) {
  closePopovers();
  openers.openColorEditor(swatch);
}

// A swatch's own element, built once and cloned: a 200-colour overflow panel draws 194 swatches.
let swatchTemplate = null;
function swatchShell() {
  if (!swatchTemplate) {
    swatchTemplate = makeElement('div', 'qv-swatch');
    swatchTemplate.setAttribute('role', 'button');
    swatchTemplate.setAttribute('tabindex', '0');
  }
  return swatchTemplate.cloneNode(false);
}

/**
 * A swatch for `color`; its clicks, keys and presses are handled by `wireSwatches` on a
 * container. Its pencil is added when the pointer or the keyboard first comes near it.
 */
export function createSwatch(color, index) {
  const swatch = swatchShell();
  swatch._color = color;
  swatch.dataset.colorId = color.id;
  swatch.dataset.index = String(index);
  swatch.style.backgroundColor = simulateVision(color.hex, barState.currentLens);
  setHoverLabel(swatch, swatchHoverLabel(color.name, color.hex), { onFirstHover: true });
  swatch.setAttribute('aria-label', swatchAccessibleName(color.name, color.hex));
  if (color.isLocked) {
    swatch.classList.add('qv-locked');
    const badge = makeElement('span', 'qv-lock-icon');
    badge.appendChild(glyph('lock', padlockClosed, 10));
    swatch.appendChild(badge);
  }
  return swatch;
}

/** Gives the swatch its pencil button (the last child, a Tab stop right after the swatch). */
function addPencil(swatch) {
  if (swatch._pencil || !swatch._color) return;
  const pencil = makeElement('button', 'qv-swatch-pencil');
  pencil.type = 'button';
  pencil.setAttribute('aria-label', `Edit ${swatch._color.name}`);
  pencil.appendChild(glyph('pencil', pencilPaths, 7));
  swatch._pencil = pencil;
  swatch.appendChild(pencil);
}

// Before Tab moves the focus, every drawn swatch gets its pencil, so the Tab order is swatch,
// pencil, swatch, pencil in both directions.
let tabWatch = false;
function watchTab() {
  if (tabWatch) return;
  tabWatch = true;
  document.addEventListener('keydown', (event) => {
    if (!isTabKey(event)) return;
    for (const swatch of document.querySelectorAll('#qv-wrap .qv-swatch, #qv-overflow-panel .qv-swatch')) addPencil(swatch);
  }, true);
}

function swatchOf(event) {
  const swatch = event.target instanceof Element ? event.target.closest('.qv-swatch') : null;
  return swatch && swatch._color ? swatch : null;
}

const onPencil = (event) => event.target instanceof Element && event.target.closest('.qv-swatch-pencil') !== null;

/** Handles the swatches inside `container` with one set of listeners: copy, edit and drag. */
export function wireSwatches(container) {
  watchTab();
  const nearSwatch = (event) => {
    const swatch = swatchOf(event);
    if (swatch) addPencil(swatch);
  };
  container.addEventListener('mouseover', nearSwatch);
  container.addEventListener('focusin', nearSwatch);
  container.addEventListener('keydown', (event) => {
    const swatch = swatchOf(event);
    if (!swatch || event.target !== swatch || (event.key !== 'Enter' && event.key !== ' ')) return;
    event.preventDefault();
    event.stopPropagation();
    copyColor(swatch._color.hex, { colorName: swatch._color.name });
  });
  container.addEventListener('click', (event) => {
    const swatch = swatchOf(event);
    if (!swatch) return;
    if (onPencil(event)) {
      event.stopPropagation();
      openEditorFor(swatch);
      return;
    }
    if (swatch.dataset.nocopy === '1') return;
    event.stopPropagation();
    copyColor(swatch._color.hex, { colorName: swatch._color.name });
  });
  container.addEventListener('contextmenu', (event) => {
    const swatch = swatchOf(event);
    if (!swatch) return;
    event.preventDefault();
    event.stopPropagation();
    openEditorFor(swatch);
  }, true);
  container.addEventListener('mousedown', async (event) => {
    const swatch = swatchOf(event);
    if (!swatch) return;
    if (onPencil(event)) {
      event.stopPropagation();
      return;
    }
    if (event.button !== 0) return;
    const color = swatch._color;
    const state = await ensureState();
    const palette = activePalette(state);
    const refusal = lockRefusal('moveColor', Boolean(palette?.isLocked), Boolean(color.isLocked));
    if (refusal) openers.refuseDragOnMove(event, refusal);
    else openers.beginSwatchDrag(event, swatch, color);
  });
  return container;
}

export function createGutter(color) {
  const gutter = makeElement('div', 'qv-gutter');
  gutter.setAttribute('aria-hidden', 'true');
  if (color && color.dividerBefore) {
    gutter.classList.add('qv-gutter-line');
    setHoverLabel(gutter, color.dividerLabel || 'Group divider');
    gutter.addEventListener('pointerenter', () => onGutterHover(color.id, true));
    gutter.addEventListener('pointerleave', () => onGutterHover(color.id, false));
  }
  return gutter;
}

export function createSwatchRow(palette, visible = visibleSwatches) {
  const row = wireSwatches(makeElement('div', 'qv-swatches-container'));
  const colors = Array.isArray(palette?.colors) ? palette.colors : [];
  colors.slice(0, visible).forEach((color, index) => {
    if (index > 0) row.appendChild(createGutter(color));
    row.appendChild(createSwatch(color, index));
  });
  row.appendChild(createGutter(null));
  if (colors.length > visible) {
    const hidden = colors.length - visible;
    const more = makeElement('button', 'qv-overflow-btn');
    more.type = 'button';
    more.dataset.overflowCount = String(hidden);
    more.textContent = `+${hidden}`;
    more._hiddenIDs = colors.slice(visible).map((c) => c.id);
    setHoverLabel(more, moreColorsLabel(hidden));
    more.setAttribute('aria-label', moreColorsLabel(hidden));
    more.addEventListener('click', (event) => {
      event.stopPropagation();
      barState.overflowPinned = !document.getElementById('qv-overflow-panel');
      openers.toggleOverflowPanel(palette);
    });
    row.appendChild(more);
    row.appendChild(createGutter(null));
  }
  const add = makeElement('button', 'qv-add-swatch');
  add.type = 'button';
  add.appendChild(icon(plusPaths, 14, { strokeWidth: 2 }));
  const refusal = lockRefusal('addColor', Boolean(palette?.isLocked));
  setHoverLabel(add, addColorLabel(refusal));
  add.setAttribute('aria-label', addColorLabel(refusal));
  if (refusal) {
    add.classList.add('qv-add-swatch-refusing');
    add.setAttribute('aria-disabled', 'true');
  }
  add.addEventListener('click', (event) => {
    event.stopPropagation();
    addBlankColor(palette);
  });
  row.appendChild(add);
  return row;
}

async function copyFormatFromSettings() {
  try {
    const stored = await barStore.get(['corvella_settings']);
    if (isFailedRead(stored)) return 'hex';
    const settings = stored.corvella_settings && typeof stored.corvella_settings === 'object' ? stored.corvella_settings : {};
    const format = typeof settings.defaultCopyFormat === 'string' && settings.defaultCopyFormat ? settings.defaultCopyFormat : 'hex';
    return format === 'hex' && settings.includeHash === false ? 'hex-no-hash' : format;
  } catch {
    return 'hex';
  }
}

function copyByCommand(text) {
  const area = document.createElement('textarea');
  area.value = text;
  area.style.position = 'fixed';
  area.style.left = '-9999px';
  document.body.appendChild(area);
  try {
    area.select();
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

/** Copies a colour in the user's format (or the one given), counts the format and toasts the text. */
export async function copyColor(value, { colorName, format } = {}) {
  const chosen = format || await copyFormatFromSettings();
  const raw = String(value ?? '');
  const text = raw.startsWith('#') ? formatColorForCopy(raw, chosen, colorName) : raw;
  countCopyFormatUse(chosen, strictBarStore);
  try {
    await platformAdapter.clipboard.writeText(text);
  } catch (error) {
    console.error('Clipboard error:', error);
    if (!copyByCommand(text)) {
      toast('Copy failed');
      return;
    }
  }
  toast(`Copied ${text}`);
  rememberRecentColor(raw);
}

/** Adds a new light-grey colour to the active palette, before its first group. */
export async function addBlankColor() {
  try {
    const state = await ensureState();
    const palette = activePalette(state);
    if (!palette) return;
    if (palette.isLocked) {
      toast('Unlock this palette to add colors');
      return;
    }
    const colors = Array.isArray(palette.colors) ? palette.colors : [];
    const id = newId();
    const color = {
      id,
      name: uniqueColorName(generateColorName('#F5F5F5'), colors.map((c) => c.name)),
      hex: '#F5F5F5',
      isAutoNamed: true,
      isLocked: false,
      dividerBefore: false,
      dividerLabel: '',
    };
    const index = firstDividerIndex(colors);
    const nextColors = [...colors.slice(0, index), color, ...colors.slice(index)];
    const updated = { ...palette, colors: nextColors };
    const list = state.list.map((p) => (p.id === palette.id ? updated : p));
    await saveOrThrow({ corvella_templates: list });
    await refreshHook();
    // The panel shows the palette with its new colour, whose editor opens there.
    if (index >= visibleSwatches && !shownOverflowPanel()) openers.openOverflowPanel(updated);
    setTimeout(() => {
      const swatch = document.querySelector(`.qv-swatch[data-color-id="${CSS.escape(id)}"]`);
      if (swatch) openers.openColorEditor(swatch);
    }, 150);
  } catch (error) {
    console.error('Error adding swatch:', error);
    toast(`Failed to add swatch: ${error?.message || 'Unknown error'}`);
  }
}

export function paintGroupEmphasis() {
  const group = barState.emphasizedGroup;
  const swatches = document.querySelectorAll('#qv-wrap .qv-swatch, #qv-overflow-panel .qv-swatch');
  for (const swatch of swatches) {
    const inGroup = Boolean(group && group.has(swatch.dataset.colorId));
    swatch.classList.toggle('qv-emphasized', Boolean(group) && inGroup);
    swatch.classList.toggle('qv-dimmed', Boolean(group) && !inGroup);
  }
  const more = document.querySelector('#qv-wrap .qv-overflow-btn');
  if (more) {
    const holds = Boolean(group && (more._hiddenIDs || []).some((id) => group.has(id)));
    more.classList.toggle('qv-emphasized', Boolean(group) && holds && !more.classList.contains('close-state'));
    more.classList.toggle('qv-dimmed', Boolean(group) && !holds);
  }
}

export function emphasizeGroup(ids) {
  clearTimeout(barState.emphasisTimer);
  barState.emphasisTimer = 0;
  if (ids) {
    barState.emphasizedGroup = new Set(ids);
    paintGroupEmphasis();
    return;
  }
  barState.emphasizedGroup = null;
  barState.emphasisTimer = setTimeout(() => { barState.emphasisTimer = 0; paintGroupEmphasis(); }, 120);
}

export function scheduleOverflowClose() {
  if (barState.overflowPinned) return;
  clearTimeout(barState.overflowHoverTimer);
  barState.overflowHoverTimer = setTimeout(() => {
    barState.overflowHoverTimer = 0;
    if (!barState.pointerInOverflow && !barState.overflowPinned && document.getElementById('qv-overflow-panel')) {
      openers.closeOverflowPanel();
    }
  }, 350);
}

export async function onGutterHover(colorId, entering) {
  clearTimeout(barState.overflowHoverTimer);
  barState.overflowHoverTimer = 0;
  if (!entering) {
    if (!barState.pointerInOverflow) emphasizeGroup(null);
    scheduleOverflowClose();
    return;
  }
  const state = await ensureState();
  const palette = activePalette(state);
  const run = groupOfColor(colorId, palette?.colors);
  if (!run) { emphasizeGroup(null); return; }
  const { ids } = run;
  emphasizeGroup(ids);
  const beyond = (palette.colors || []).slice(visibleSwatches).some((c) => ids.includes(c.id));
  if (!barState.overflowPinned && beyond) {
    barState.overflowHoverTimer = setTimeout(() => { barState.overflowHoverTimer = 0; openers.openOverflowPanel(palette); }, 320);
  }
}
