// The bar: its root and card (grip, name, swatch row, palette chip, toolbar), the host objects
// handed to the panels, the platform's messages, and redrawing from the store.
import { platformAdapter, isFailedRead, keptDamagedFiles } from '../platform/index.js';
import { placeWaiting, showStoreNotice } from './store-notices.js';
import { setCheckHost, openCheckPanel, paintCheckButton, refreshCheckPanel } from '../check/index.js';
import { paletteLockLabel } from '../colour/index.js';
import {
  activePalette, barState, barStore, dropState, ensureState, makeElement, notePalettesRead, readStoredPalettes, startsHidden, storedBarVisible,
  updateReopenHandle, rememberBarVisible, visibleSwatches, saveOrThrow, failedEditText,
} from './state.js';
import { loadSettings } from './settings.js';
import { applyTheme } from './theme.js';
import { hoverLabels, setHoverLabel } from './hover-labels.js';
import { closePopovers, cycleTabAtEnds, finishFeaturePanel, shownOverflowPanel } from './panels.js';
import { createSwatchRow, setSwatchRefresh } from './swatches.js';
import { icon } from './icon.js';
import { openers } from './openers.js';
import { setGroupsHost } from './groups-panel.js';
import { minimizeHoverLabel, shortcutText } from './bar-texts.js';
import { toast } from './toast.js';

let unmountHook = null;
// The redraw under way, and the one asked for while it ran (a change it may have missed).
let redrawing = null;
let redrawQueued = null;
// Set while the stored palettes could not be read (the bar shows stand-ins, or what it showed
// before); the store is read again every few seconds until they can.
let readFailing = false;
let readRetry = 0;
const READ_RETRY_MS = 3000;
// The notice that the palettes could not be read stays long enough to read the file name in it.
const READ_FAILURE_NOTICE_MS = 8000;
// The notice this page has shown (or waits to show), so that the retries do not repeat it.
let readFailureNotice = null;
let stopNoticeWait = () => {};

// Whether the window holding the bar has shown since the page started (it starts hidden, and the
// web view does not say so), and the waits for that.
let windowHasShown = false;
const onScreenChecks = new Set();

/** Called once the window holding the bar shows. */
export function barWindowShown() {
  windowHasShown = true;
  for (const check of [...onScreenChecks]) check();
}

/**
 * Runs `callback` once the bar is on screen: on the page and not hidden, in a window that has
 * shown and is not hidden now, after the next paint. Answers a function that stops waiting.
 */
function whenBarOnScreen(callback) {
  let done = false;
  const onScreen = () => {
    const root = document.getElementById('qv-wrap');
    return windowHasShown && Boolean(root) && !root.classList.contains('qv-hidden') && document.visibilityState !== 'hidden';
  };
  const observer = new MutationObserver(() => check());
  const stop = () => {
    done = true;
    observer.disconnect();
    document.removeEventListener('visibilitychange', check);
    onScreenChecks.delete(check);
  };
  function check() {
    if (done || !onScreen()) return;
    stop();
    requestAnimationFrame(() => requestAnimationFrame(() => callback()));
  }
  observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
  document.addEventListener('visibilitychange', check);
  onScreenChecks.add(check);
  check();
  return stop;
}

/** Tells the user once, when the bar is on screen, that the stored palettes could not be read. */
function noticeReadFailure(text) {
  if (readFailureNotice === text) return;
  readFailureNotice = text;
  stopNoticeWait();
  stopNoticeWait = whenBarOnScreen(() => toast(text, undefined, READ_FAILURE_NOTICE_MS));
}

/** Notes a failed read and tries the store again every few seconds until it can be read. */
function retryFailedRead() {
  readFailing = true;
  if (readRetry) return;
  readRetry = setTimeout(async () => {
    readRetry = 0;
    if (!readFailing || !document.getElementById('qv-wrap')) return;
    await refreshBar();
  }, READ_RETRY_MS);
}

function gripIcon() {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('width', '6');
  svg.setAttribute('height', '22');
  svg.setAttribute('viewBox', '0 0 6 22');
  svg.setAttribute('aria-hidden', 'true');
  for (const cy of [3, 8.3, 13.7, 19]) {
    const dot = document.createElementNS('http://www.w3.org/2000/svg', 'circle');
    dot.setAttribute('cx', '3');
    dot.setAttribute('cy', String(cy));
    dot.setAttribute('r', '1.6');
    svg.appendChild(dot);
  }
  return svg;
}
const icons = {
  lockClosed: [['rect', { x: '5', y: '11', width: '14', height: '10', rx: '2', fill: 'currentColor' }], ['path', { d: 'M8 11V7a4 4 0 0 1 8 0v4' }]],
  lockOpen: [['rect', { x: '5', y: '11', width: '14', height: '10', rx: '2' }], ['path', { d: 'M8 11V7a4 4 0 0 1 7.8-1.2' }]],
  groups: [['rect', { x: '3', y: '4', width: '7', height: '16', rx: '2' }], ['rect', { x: '13', y: '4', width: '8', height: '7', rx: '2' }], ['rect', { x: '13', y: '14', width: '8', height: '6', rx: '2' }]],
  check: [['circle', { cx: '12', cy: '12', r: '9' }], ['polyline', { points: '8 12.5 11 15.5 16 9.5' }]],
  eye: [['path', { d: 'M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z' }], ['circle', { cx: '12', cy: '12', r: '3' }]],
  pipette: [['path', { d: 'M15 4l5 5-2 2-5-5z' }], ['path', { d: 'M13 6L5 14v5h5l8-8' }]],
  link: [['path', { d: 'M10 13a5 5 0 0 0 7 0l3-3a5 5 0 0 0-7-7l-1 1' }], ['path', { d: 'M14 11a5 5 0 0 0-7 0l-3 3a5 5 0 0 0 7 7l1-1' }]],
  save: [['path', { d: 'M4 15v4a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-4' }], ['polyline', { points: '8 10 12 14 16 10' }], ['line', { x1: '12', y1: '3', x2: '12', y2: '14' }]],
  gear: [['circle', { cx: '12', cy: '12', r: '3' }], ['path', { d: 'M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z' }]],
  minus: [['line', { x1: '5', y1: '12', x2: '19', y2: '12' }]],
};

/** The palette on the bar and a record for the panels that work through the bar. */
async function getActive() {
  const state = await ensureState();
  return { template: activePalette(state) };
}

/**
 * Stores a new colour list for a palette (the one with `paletteId`, else the active one; nothing when it
 * is gone or locked) and redraws; answers whether it was stored.
 */
async function saveColors(colors, paletteId) {
  const state = await ensureState();
  const palette = state.list.find((p) => p.id === (paletteId ?? state.aid));
  if (!palette || palette.isLocked) return false;
  const list = state.list.map((p) => (p.id === palette.id ? { ...p, colors } : p));
  const stored = await barStore.set({ corvella_templates: list });
  await refreshBar();
  return stored;
}

function toolButton(className, paths, label) {
  const button = makeElement('button', `qv-ib ${className}`);
  button.type = 'button';
  if (paths) button.appendChild(icon(paths, 14));
  if (label) button.setAttribute('aria-label', label);
  return button;
}

function separator() {
  return makeElement('div', 'qv-toolbar-sep');
}

export function paintPaletteLock(button, locked) {
  if (!button) return;
  button._locked = Boolean(locked);
  button.replaceChildren(icon(locked ? icons.lockClosed : icons.lockOpen, 14));
  button.classList.toggle('active', Boolean(locked));
  button.setAttribute('aria-label', paletteLockLabel(Boolean(locked)));
}

async function togglePaletteLock() {
  try {
    const stored = await barStore.get(['corvella_templates', 'corvella_active_template']);
    if (isFailedRead(stored)) throw new Error('The palettes could not be read');
    const list = stored.corvella_templates;
    if (!Array.isArray(list)) return;
    const palette = list.find((p) => p && p.id === stored.corvella_active_template);
    if (!palette) return;
    const next = list.map((p) => (p === palette ? { ...p, isLocked: !palette.isLocked } : p));
    await saveOrThrow({ corvella_templates: next });
    dropState();
    await refreshBar();
  } catch (error) {
    console.error('Palette lock error:', error);
    toast(failedEditText('Failed to update lock', error));
  }
}

function buildChip(palette) {
  const container = makeElement('div', 'qv-select-container');
  const display = makeElement('div', 'qv-select-display');
  const content = makeElement('div', 'qv-select-content');
  for (const color of (palette?.colors || []).slice(0, 3)) {
    const mini = makeElement('span', 'qv-mini-swatch');
    mini.style.backgroundColor = color.hex;
    content.appendChild(mini);
  }
  const name = makeElement('span', 'qv-select-name');
  name.textContent = palette?.name || '';
  content.appendChild(name);
  display.appendChild(content);
  container.appendChild(display);
  return container;
}

function createPaletteMenu(state) {
  if (openers.createPaletteSwitcher) return openers.createPaletteSwitcher(state.list, state.aid);
  return buildChip(activePalette(state));
}

function buildToolbar(controls, palette) {
  const lock = toolButton('qv-template-lock', null);
  paintPaletteLock(lock, Boolean(palette?.isLocked));
  hoverLabels.add(lock, () => paletteLockLabel(Boolean(lock._locked)));
  lock.addEventListener('click', (event) => { event.stopPropagation(); togglePaletteLock(); });

  const groups = toolButton('qv-groups-btn', icons.groups, 'Groups');
  hoverLabels.add(groups, 'Groups');
  groups.addEventListener('click', async (event) => {
    event.stopPropagation();
    try { await openers.openGroupsPanel(groups); } catch (error) { console.error('Groups panel error:', error); }
  });

  const check = toolButton('qv-check-btn', icons.check);
  hoverLabels.add(check, () => check._checkLabel || 'Check');
  check.addEventListener('click', async (event) => {
    event.stopPropagation();
    try { await openCheckPanel(check); } catch (error) { console.error('Check panel error:', error); }
  });

  const lens = toolButton('qv-lens-btn', icons.eye, 'How others see it');
  hoverLabels.add(lens, () => lens._lensLabel || 'How others see it');
  lens.addEventListener('click', async (event) => {
    event.stopPropagation();
    try { await openers.toggleLensMenu(lens); } catch (error) { console.error('Lens menu error:', error); }
  });
  try { openers.paintLensButton(lens); } catch { /* the lens menu paints its own button */ }

  controls.append(lock, groups, separator(), check, lens, separator());

  // The picker group (and the separator after it) only when the web view offers a screen eyedropper.
  if (platformAdapter.eyedropper.available) {
    const dropper = toolButton('qv-eyedropper-btn', icons.pipette, 'Pick a color from the screen');
    hoverLabels.add(dropper, 'Pick a color from the screen');
    dropper.addEventListener('click', (event) => { event.stopPropagation(); openers.addColorFromScreen(); });
    controls.append(dropper, separator());
  }

  const share = toolButton('qv-link-btn', icons.link, 'Share palette');
  hoverLabels.add(share, 'Share palette');
  share.addEventListener('click', () => openers.sharePaletteLink());
  const exportButton = toolButton('qv-export-btn', icons.save, 'Save as file');
  hoverLabels.add(exportButton, 'Save as file');
  exportButton.addEventListener('click', () => openers.exportActivePalette());
  controls.append(share, exportButton, separator());

  const settings = toolButton('qv-settings-btn', icons.gear, 'Settings');
  hoverLabels.add(settings, 'Settings');
  settings.addEventListener('click', (event) => { event.stopPropagation(); openers.toggleSettingsPanel(); });
  const minimize = toolButton('qv-close-bar-btn', icons.minus, 'Minimize Corvella');
  hoverLabels.add(minimize, () => minimizeHoverLabel(shortcutText(platformAdapter)));
  minimize.addEventListener('click', (event) => {
    event.stopPropagation();
    if (openers.minimizeBar) openers.minimizeBar(event);
  });
  controls.append(settings, minimize);
}

function closeOverflowAndPopovers() {
  if (openers.closeOverflowAndPopovers) openers.closeOverflowAndPopovers();
  else {
    openers.closeOverflowPanel();
    closePopovers();
  }
}

function onBarMessage(message) {
  const root = document.getElementById('qv-wrap');
  if (!message || !root) return;
  if (message.type === 'qv_visibility_change') {
    if (message.refreshFirst && message.visible) refreshBar();
    if (message.visible) {
      // The window comes back with the bar.
      root.classList.remove('qv-hidden');
      barWindowShown();
    } else {
      closeOverflowAndPopovers();
      root.classList.add('qv-hidden');
    }
    barState.barShowing = Boolean(message.visible);
    updateReopenHandle(!message.visible);
  } else if (message.type === 'qv_refresh_from_storage') {
    refreshBar();
  } else if (message.type === 'qv_toggle') {
    const hidden = root.classList.toggle('qv-hidden');
    if (hidden) closeOverflowAndPopovers();
    barState.barShowing = !hidden;
    rememberBarVisible(!hidden);
    updateReopenHandle(hidden);
    if (!hidden) barWindowShown();
  }
}

async function refreshCheckAndGroups() {
  const button = document.querySelector('#qv-wrap .qv-check-btn');
  if (!button) return;
  const state = await ensureState();
  const palette = activePalette(state);
  paintCheckButton(button, palette?.colors || []);
  await refreshCheckPanel();
  await openers.refreshGroupsPanel();
}

// What the groups editor (and, through the intro host, the first-run cards) work through.
const hostObjects = {
  closePopovers,
  finishFeaturePanel,
  setHoverLabel,
  toast,
  getActive,
  saveColors,
};
const introHost = {
  finishFeaturePanel,
  get: (keys) => barStore.get(keys),
  set: (values) => barStore.set(values),
};

/** Builds the bar once; does nothing while it is on the page. */
export async function mountBar() {
  if (document.getElementById('qv-wrap')) return;
  setCheckHost({
    closePopovers, finishFeaturePanel, setHoverLabel, getActive, saveColors,
  });
  setGroupsHost(hostObjects);
  let root = null;
  const cleanups = [];
  try {
    const state = await ensureState();
    const palette = activePalette(state);
    if (state.unreadable) {
      if (state.keptAt) showStoreNotice(damagedStoreNotice(state.keptFiles));
      else noticeReadFailure("Couldn't read your palettes. Nothing was changed; they show again once they can be read.");
      retryFailedRead();
    }
    if (state.kept) showStoreNotice(keptEntriesNotice(state.kept));
    root = makeElement('div', 'qv-wrap');
    root.id = 'qv-wrap';
    const pos = state.pos;
    if (pos && Number.isFinite(pos.x)) {
      root.style.left = `${Math.min(Math.max(pos.x, 8), window.innerWidth - 60)}px`;
      root.style.top = `${Math.min(Math.max(Number(pos.y) || 0, barState.barMinTop), window.innerHeight - 60)}px`;
      root.style.transform = 'none';
    } else {
      const place = platformAdapter.defaultBarPosition('bar');
      root.style.top = typeof place.top === 'number' ? `${place.top}px` : String(place.top);
      root.style.left = place.left;
      root.style.transform = place.transform;
    }
    const card = makeElement('div', 'qv-card');
    const handle = makeElement('div', 'qv-handle');
    handle.appendChild(gripIcon());
    setHoverLabel(handle, 'Drag to move Corvella');
    const badge = makeElement('div', 'qv-badge');
    badge.textContent = 'Corvella';
    hoverLabels.add(badge, 'Drag to move Corvella');
    const controls = makeElement('div', 'qv-template-controls');
    controls.appendChild(createPaletteMenu(state));
    buildToolbar(controls, palette);
    card.append(handle, badge, createSwatchRow(palette, visibleSwatches), makeElement('div', 'qv-divider'), controls);
    root.appendChild(card);
    cycleTabAtEnds(root);
    document.body.appendChild(root);
    placeWaiting();
    await showDesktopNotices();

    const settings = await loadSettings();
    applyTheme(settings.theme);
    barState.manualShowOnlyOn = settings.manualShowOnly === true;
    const hidden = startsHidden({
      desktopConnected: await platformAdapter.desktopAppConnected(),
      manualShowOnly: barState.manualShowOnlyOn,
      storedVisible: await storedBarVisible(),
    });
    if (hidden) root.classList.add('qv-hidden');
    barState.barShowing = !hidden;
    updateReopenHandle(hidden);

    await refreshCheckAndGroups();
    const unsubscribe = platformAdapter.onMessage(onBarMessage);
    cleanups.push(unsubscribe);
    const removeDrop = openers.acceptDroppedFiles(root);
    if (typeof removeDrop === 'function') cleanups.push(removeDrop);
  } catch (error) {
    console.error('Error mounting Corvella:', error);
  }
  const mounted = root;
  unmountHook = () => {
    for (const cleanup of cleanups.splice(0)) {
      try { cleanup(); } catch { /* ignored */ }
    }
    hoverLabels.cleanup();
    const menu = mounted?.querySelector('.qv-select-container');
    if (typeof menu?._cleanup === 'function') menu._cleanup();
    closePopovers();
    try { openers.resetSwatchDrag(); } catch { /* ignored */ }
    mounted?.remove();
  };
}

const fileName = (path) => path.split(/[\\/]/).pop();

/**
 * The notice for a damaged store the desktop program kept aside, naming every file it kept (the
 * store, and its backup when that was damaged too); names alone keep it short, as the files sit
 * beside storage.json.
 */
export function damagedStoreNotice(keptFiles) {
  const [store, backup] = keptFiles;
  const also = backup ? `, and its backup as ${fileName(backup)}` : '';
  return `Couldn't read your palettes. The damaged file was kept beside the store as ${fileName(store)}${also}.`;
}

/** The notice for entries of the palette list the bar leaves in the store as they are. */
export function keptEntriesNotice(count) {
  return count === 1
    ? "One of your palettes couldn't be shown; it was left in the store as it is."
    : `${count} of your palettes couldn't be shown; they were left in the store as they are.`;
}

/** Shows what the desktop program has to tell about the store (a restore from the backup, a folder it cannot write). */
async function showDesktopNotices() {
  for (const text of await platformAdapter.takeStoreNotices()) showStoreNotice(text);
}

/**
 * Redraws the swatch row, palette menu, lock and Check button from the store. Asked while a
 * redraw runs, it runs once more after that one (which may have read the store before the change).
 */
export function refreshBar() {
  if (!redrawing) {
    redrawing = redrawFromStore().finally(() => { redrawing = null; });
    return redrawing;
  }
  if (!redrawQueued) {
    redrawQueued = redrawing.then(() => {
      redrawQueued = null;
      return refreshBar();
    });
  }
  return redrawQueued;
}

async function redrawFromStore() {
  try {
    // One read of the store (with the repairs the bar's state makes), shared with the Check
    // button and the groups editor through the state cache.
    dropState();
    const state = await ensureState();
    await showDesktopNotices();
    if (state.unreadable) {
      // Keep what the bar shows rather than drawing stand-ins over it.
      if (state.keptFiles?.length) showStoreNotice(damagedStoreNotice(state.keptFiles));
      if (document.getElementById('qv-wrap')) {
        retryFailedRead();
        return undefined;
      }
    }
    readFailing = false;
    const { list, aid } = state;
    if (state.kept) showStoreNotice(keptEntriesNotice(state.kept));
    const palette = activePalette(state);
    const root = document.getElementById('qv-wrap');
    if (!root) return mountBar();
    const overflowOpen = Boolean(shownOverflowPanel());
    const oldRow = root.querySelector('.qv-card .qv-swatches-container');
    if (oldRow) oldRow.replaceWith(createSwatchRow(palette, visibleSwatches));
    const menu = root.querySelector('.qv-select-container');
    if (typeof menu?._setPalettes === 'function') {
      // The switcher stays: its chip, and its rows while open, take the palettes as stored now.
      menu._setPalettes(list, aid);
    } else if (menu) {
      // A bar without the switcher shows the active palette's plain chip.
      menu.replaceWith(createPaletteMenu(state));
    }
    paintPaletteLock(root.querySelector('.qv-template-lock'), Boolean(palette?.isLocked));
    if (overflowOpen) openers.openOverflowPanel(palette);
    await refreshCheckAndGroups();
  } catch (error) {
    console.error('Error refreshing:', error);
  }
  return undefined;
}

export function unmountBar() {
  dropState();
  readFailing = false;
  clearTimeout(readRetry);
  readRetry = 0;
  stopNoticeWait();
  if (unmountHook) {
    const hook = unmountHook;
    unmountHook = null;
    hook();
    return;
  }
  closePopovers();
  document.getElementById('qv-wrap')?.remove();
}

setSwatchRefresh(refreshBar);

export { hostObjects, introHost, getActive, saveColors, refreshCheckAndGroups };
