// A small stand-in for the bar: one Check button, palettes in memory, and the five host callbacks.
import * as check from '../../../src/check/index.js';

const state = { palettes: [], activeId: null, theme: 'qv-theme-light' };
const calls = { closePopovers: 0, saves: [] };
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
const clone = (value) => JSON.parse(JSON.stringify(value));

const wrap = document.createElement('div');
wrap.id = 'qv-wrap';
wrap.className = `qv-wrap ${state.theme}`;
const button = document.createElement('button');
button.type = 'button';
button.className = 'qv-ib qv-check-btn';
button.style.color = 'red';
button.addEventListener('click', () => check.openCheckPanel(button));
wrap.appendChild(button);
const swatch = document.createElement('div');
swatch.className = 'qv-swatch';
wrap.appendChild(swatch);
document.body.appendChild(wrap);

function activePalette() {
  return state.palettes.find((p) => p.id === state.activeId) || state.palettes[0];
}

async function redraw() {
  const active = activePalette();
  check.paintCheckButton(button, active ? active.colors : []);
  await check.refreshCheckPanel();
}

const host = {
  closePopovers() {
    calls.closePopovers += 1;
    check.closeCheckPanel();
  },
  finishFeaturePanel(panel, opener, options) {
    panel.classList.add(state.theme);
    document.body.appendChild(panel);
    panel.setAttribute('role', 'dialog');
    panel.setAttribute('aria-label', options.name);
    if (!panel.hasAttribute('tabindex')) panel.tabIndex = -1;
    panel.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape') return;
      if (typeof panel._dismiss === 'function') panel._dismiss();
      else panel.remove();
    });
    const r = opener.getBoundingClientRect();
    const left = Math.min(Math.max(12, r.left + r.width / 2 - 184), window.innerWidth - 12 - 368);
    panel.style.left = `${Math.max(12, left)}px`;
    panel.style.top = `${r.bottom + 6}px`;
    requestAnimationFrame(() => panel.classList.add('show'));
  },
  setHoverLabel(element, text) {
    element.dataset.hoverLabel = text;
  },
  async getActive() {
    await tick();
    const active = activePalette();
    return { template: active ? clone(active) : undefined };
  },
  async saveColors(colors, paletteId) {
    await tick();
    calls.saves.push({ paletteId, colors: clone(colors) });
    const palette = state.palettes.find((p) => p.id === paletteId);
    if (!palette || palette.isLocked) return false;
    palette.colors = clone(colors);
    await redraw();
    return true;
  },
};
check.setCheckHost(host);

window.testApi = {
  check,
  calls,
  button,
  async setPalettes(palettes, activeId, { quiet = false } = {}) {
    state.palettes = clone(palettes);
    state.activeId = activeId ?? (palettes[0] && palettes[0].id);
    if (!quiet) await redraw();
  },
  palette(id) {
    const palette = state.palettes.find((p) => p.id === id);
    return palette ? clone(palette) : undefined;
  },
  setTheme(theme) {
    state.theme = theme;
    wrap.className = `qv-wrap ${theme}`;
    document.body.className = theme === 'qv-theme-dark' ? 'dark-page' : '';
  },
  redraw,
};
