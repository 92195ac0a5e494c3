// Test page entry: the window controller alone on a small stand-in bar, driven by the fake shell.
import * as windowing from '../../../src/windowing/index.js';

window.__windowing = windowing;

/** Builds the stand-in bar and starts a controller; `region: false` leaves out the picture operations. */
window.__start = ({ region = true, width = 500, height = 48 } = {}) => {
  const shell = window.__corvellaShell;
  const bar = document.createElement('div');
  bar.id = 'qv-wrap';
  bar.style.cssText = `position: fixed; width: ${width}px; height: ${height}px;`;
  const card = document.createElement('div');
  card.className = 'qv-card';
  card.style.cssText = 'box-sizing: border-box; width: 100%; height: 100%; background: #fff;';
  for (const name of ['qv-handle', 'qv-badge', 'qv-swatch']) {
    const part = document.createElement('span');
    part.className = name;
    part.style.cssText = 'display: block; width: 30px; height: 30px;';
    card.appendChild(part);
  }
  card.querySelector('.qv-swatch').innerHTML = '<span class="qv-swatch-pencil" style="display:block;width:10px;height:10px"></span>';
  bar.appendChild(card);
  document.body.appendChild(bar);
  const w = shell.window;
  const controller = windowing.createWindowing({
    appWindow: w.getCurrent(),
    PhysicalSize: w.PhysicalSize,
    PhysicalPosition: w.PhysicalPosition,
    availableMonitors: () => w.availableMonitors(),
    currentMonitor: () => w.currentMonitor(),
    storage: {
      get: (keys) => shell.invoke('storage_get', { keys }),
      set: (data) => shell.invoke('storage_set', { data }),
    },
    region: region ? {
      set: (rect) => shell.invoke('window_set_region', { rect: rect || null }),
      cover: (rect) => shell.invoke('window_cover', { rect }),
      place: (x, y, pw, ph) => shell.invoke('window_place', { x, y, width: pw, height: ph }),
      uncover: () => shell.invoke('window_uncover'),
      shape: (rects, drawn) => shell.invoke('window_set_shape', drawn ? { rects: rects || null, drawn } : { rects: rects || null }),
    } : null,
  });
  window.__controller = controller;
  controller.observeLayout();
  return true;
};

/** Adds a panel of the bar: a fixed element with a "qv-" class and an inline style. */
window.__panel = ({ top = 100, left = 24, height = 300, width = 300, className = 'qv-test-panel', refit = false, style = '', parent = document.documentElement } = {}) => {
  const panel = document.createElement('div');
  panel.className = className;
  panel.style.cssText = `position: fixed; top: ${top}px; left: ${left}px; width: ${width}px; height: ${height}px; background: #eee; ${style}`;
  if (refit) panel._qvRefit = { disconnect() {} };
  parent.appendChild(panel);
  return panel;
};

/** Adds a toast the way the bar does: class-less, fixed, aria-hidden, an svg first. */
window.__toast = (height = 40) => {
  const toast = document.createElement('div');
  toast.setAttribute('aria-hidden', 'true');
  toast.style.cssText = `position: fixed; left: 24px; top: 0px; width: 200px; height: ${height}px; background: #333;`;
  toast.innerHTML = '<svg width="10" height="10"></svg><span>Copied</span>';
  document.body.appendChild(toast);
  return toast;
};
