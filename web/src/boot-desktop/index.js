// The page's start-up inside the bar window: platform, window, bar, fitting, first paint,
// showing the window and, last, palette links; a failure card when the bar cannot start.
import { platformAdapter } from '../platform/index.js';
import { barWindowShown, mountBar, unmountBar } from '../bar/bar.js';
import { confirm } from '../bar/confirm.js';
import { toast } from '../bar/toast.js';

let linkHandlerFactory = null;
let addPaletteFn = null;
let firstRunStart = null;

/** Lets the first-run cards hand over what runs once the bar is on the page. */
export function setFirstRunStart(fn) {
  firstRunStart = typeof fn === 'function' ? fn : null;
}

/** Lets the palette-link module hand over its handler factory and `addPalette`. */
export function setPaletteLinkSupport({ createPaletteLinkHandler, addPalette } = {}) {
  if (typeof createPaletteLinkHandler === 'function') linkHandlerFactory = createPaletteLinkHandler;
  if (typeof addPalette === 'function') addPaletteFn = addPalette;
}

/**
 * Resolves once the page's next frame has been laid out and painted: a frame runs its
 * animation callbacks, then its rendering update, and a task queued from the callbacks runs
 * after that update.
 */
export function nextPaint() {
  return new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
  });
}

export function startPaletteLinks(overrides = {}) {
  if (!linkHandlerFactory) return () => {};
  const handler = linkHandlerFactory({
    doc: document,
    confirm,
    addPalette: addPaletteFn,
    toast,
    bringBarBack: () => platformAdapter.windowing.bringBarBack(),
    ...overrides,
  });
  return platformAdapter.links.onPaletteLink(handler);
}

export async function startBar() {
  await platformAdapter.ready();
  await platformAdapter.windowing.prepareShell();
  await platformAdapter.windowing.restorePosition();
  await mountBar();
  const bar = document.getElementById('qv-wrap');
  if (!bar) throw new Error('The bar was mounted but is not on the page.');
  try { if (firstRunStart) firstRunStart(bar); } catch (error) { console.error('First-run card error:', error); }
  platformAdapter.windowing.observeLayout();
  // The window is unveiled with the frame that first paints the bar, not a frame later.
  await nextPaint();
  // The window was created hidden; the start-up decides its state once, either way.
  if (bar.classList.contains('qv-hidden')) await platformAdapter.windowing.hide();
  else {
    await platformAdapter.windowing.show();
    barWindowShown();
  }
  try {
    startPaletteLinks();
  } catch (error) {
    console.error('Palette links will not open in Corvella:', error);
  }
}

function detailText(error) {
  const message = error && typeof error === 'object' && 'message' in error ? error.message : '';
  if (message) return String(message);
  const text = error === undefined || error === null ? '' : String(error);
  return text || 'No reason was given.';
}

export function showBootFailure(error) {
  console.error('Corvella could not start:', error);
  if (document.getElementById('qv-boot-failure')) return;
  const card = document.createElement('div');
  card.id = 'qv-boot-failure';
  const part = (className, text) => {
    const el = document.createElement('div');
    el.className = className;
    el.textContent = text;
    card.appendChild(el);
  };
  part('qv-boot-failure-title', 'Corvella could not start');
  part('qv-boot-failure-message', 'Your palettes are safe — nothing has been changed. Minimize puts Corvella in the system tray, where you can quit it and start it again.');
  part('qv-boot-failure-detail', detailText(error));
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'qv-boot-failure-button';
  button.textContent = 'Minimize';
  card.appendChild(button);
  document.body.appendChild(card);
  button.addEventListener('click', () => {
    card.classList.add('qv-hidden');
    platformAdapter.windowing.hide();
  });
  platformAdapter.onMessage((message) => {
    if (message?.type !== 'qv_visibility_change') return;
    card.classList.toggle('qv-hidden', !message.visible);
    if (message.visible) platformAdapter.windowing.show();
    else platformAdapter.windowing.hide();
  });
  // Size the window to the card, so that its button is on screen whatever size the window had.
  Promise.resolve()
    .then(() => platformAdapter.windowing.fitElement(card))
    .catch((error) => console.error('Could not fit the window to the start-up error:', error))
    .then(() => platformAdapter.windowing.show());
}

export async function boot() {
  if (document.readyState === 'loading') {
    await new Promise((resolve) => document.addEventListener('DOMContentLoaded', resolve, { once: true }));
  }
  try {
    await startBar();
  } catch (error) {
    try {
      showBootFailure(error);
    } catch (second) {
      console.error('Corvella could not show the start-up error either:', second);
      try { Promise.resolve(platformAdapter.windowing.hide()).catch(() => {}); } catch { /* ignored */ }
    }
  }
}

/** Runs when the script loads: installs the handlers, publishes the adapter and starts. */
export function start() {
  platformAdapter.setUnmountHandler(unmountBar);
  platformAdapter.setConfirmHandler(confirm);
  if (typeof window !== 'undefined') window.__corvella = platformAdapter;
  return boot();
}
