// The "Generate a color scheme" panel: six colours with fixed jobs made from one starting colour
// and a style, listed with a readability badge and stored as a new palette on request.
import { platformAdapter } from '../platform/index.js';
import { generateColorScheme, normalizeHex } from '../colour/index.js';
import { activePalette, ensureState, newId } from '../bar/state.js';
import { closePopovers, fitPanel, makeDialog, svgNode } from '../bar/panels.js';
import { currentThemeClass } from '../bar/theme.js';
import { setHoverLabel } from '../bar/hover-labels.js';
import { button, closeOnOutsidePress, el, panelHeader, placeUnderBar, removePanel } from './panel-parts.js';
import { createPalette } from './add-palette.js';

export const schemeFallbackColor = '#3B82F6';
export const schemeDefaultName = 'My color scheme';
const styles = ['neutral', 'warm', 'cool'];

const badgeIcons = {
  pass: '<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="#5CAD6B" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><polyline points="20 6 9 17 4 12"/></svg>',
  warn: '<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="#D4A24C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z"/><line x1="12" y1="9" x2="12" y2="13"/><line x1="12" y1="17" x2="12.01" y2="17"/></svg>',
};

/** Opens the scheme panel, or closes it when it is open. */
export async function toggleSchemePanel() {
  const open = document.querySelector('.qv-scheme-panel');
  if (open) {
    removePanel(open);
    return;
  }
  closePopovers();
  const palette = activePalette(await ensureState());
  const first = palette?.colors?.[0]?.hex;
  const state = { color: normalizeHex(first) || (first ? String(first).toUpperCase() : schemeFallbackColor), style: 'neutral', scheme: null };

  const panel = el('div', 'qv-scheme-panel');
  const close = () => removePanel(panel);
  panel.appendChild(panelHeader('Generate a color scheme', close));
  panel.appendChild(el('div', 'qv-input-label', 'Starting color'));

  const source = el('div', 'qv-scheme-source-row');
  const swatch = el('div', 'qv-scheme-source-swatch');
  setHoverLabel(swatch, 'Click to pick a color');
  const native = el('input');
  native.type = 'color';
  native.tabIndex = -1;
  native.style.cssText = 'position:absolute;width:0;height:0;opacity:0;border:0;padding:0;';
  swatch.appendChild(native);
  swatch.addEventListener('mousedown', (event) => {
    if (event.target === native) return;
    event.preventDefault();
    native.click();
  });
  const hexField = el('input', 'qv-scheme-hex-input qv-text-input qv-hex-input');
  hexField.type = 'text';
  hexField.placeholder = schemeFallbackColor;
  source.append(swatch, hexField);

  const setColor = (hex, { field = true } = {}) => {
    state.color = hex;
    swatch.style.background = hex;
    native.value = hex.toLowerCase();
    if (field) hexField.value = hex;
    generate();
  };
  hexField.addEventListener('input', () => {
    const hex = normalizeHex(hexField.value);
    if (hex) setColor(hex, { field: false });
  });
  hexField.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      hexField.blur();
    }
  });
  native.addEventListener('input', () => setColor(native.value.toUpperCase()));

  if (platformAdapter.eyedropper.available) {
    const dropper = button('qv-scheme-dropper-btn', undefined, async () => {
      try {
        const picked = await platformAdapter.eyedropper.pick();
        const hex = normalizeHex(picked?.sRGBHex);
        if (hex) setColor(hex);
      } catch {
        // a cancelled or failed pick changes nothing
      }
    });
    dropper.appendChild(svgNode('<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M15 4l5 5-2 2-5-5z"/><path d="M13 6L5 14v5h5l8-8"/></svg>'));
    setHoverLabel(dropper, 'Pick from screen');
    source.appendChild(dropper);
  }
  panel.appendChild(source);

  const styleLabel = el('div', 'qv-input-label', 'Style');
  styleLabel.style.marginTop = '12px';
  const styleRow = el('div', 'qv-scheme-style-row');
  const styleButtons = styles.map((style) => {
    const b = button('qv-scheme-style-btn', style[0].toUpperCase() + style.slice(1), () => {
      state.style = style;
      for (const other of styleButtons) other.classList.toggle('selected', other === b);
      generate();
    });
    if (style === state.style) b.classList.add('selected');
    return b;
  });
  styleRow.append(...styleButtons);
  panel.append(styleLabel, styleRow);

  const results = el('div', 'qv-scheme-results');
  panel.appendChild(results);
  const nameLabel = el('div', 'qv-input-label', 'Palette name');
  nameLabel.style.marginTop = '12px';
  const nameField = el('input', 'qv-text-input qv-scheme-name-input');
  nameField.type = 'text';
  nameField.value = schemeDefaultName;
  nameField.placeholder = schemeDefaultName;
  panel.append(nameLabel, nameField);

  let creating = false;
  async function create() {
    const scheme = state.scheme;
    const name = nameField.value.trim();
    if (!scheme || !name || creating) return;
    creating = true;
    await createPalette(name, (unique) => ({
      id: newId(),
      name: unique,
      isLocked: false,
      colors: scheme.colors.map((c) => ({ id: newId(), name: c.name, hex: c.hex, isAutoNamed: true })),
    }));
    close();
  }
  const actions = el('div', 'qv-scheme-actions');
  actions.append(button('qv-scheme-cancel-btn', 'Cancel', close), button('qv-scheme-apply-btn', 'Create palette', create));
  panel.appendChild(actions);

  nameField.addEventListener('keydown', (event) => {
    event.stopPropagation();
    if (event.key === 'Enter') {
      event.preventDefault();
      create();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      close();
    }
  });

  function generate() {
    results.replaceChildren();
    const scheme = generateColorScheme(state.color, state.style);
    state.scheme = scheme || null;
    if (!scheme) {
      results.appendChild(el('div', 'qv-scheme-empty', 'Unable to generate scheme.'));
      return;
    }
    const badge = el('div', `qv-scheme-badge${scheme.allReadable ? ' qv-scheme-pass' : ''}`);
    badge.append(svgNode(scheme.allReadable ? badgeIcons.pass : badgeIcons.warn),
      el('span', undefined, scheme.allReadable ? 'All text combinations readable' : 'Some contrast issues remain'));
    results.appendChild(badge);
    for (const color of scheme.colors) {
      const row = el('div', 'qv-scheme-color-row');
      const chip = el('span', 'qv-scheme-swatch');
      chip.style.background = color.hex;
      const text = el('div', 'qv-scheme-text');
      text.append(el('div', 'qv-scheme-role', color.role), el('div', 'qv-scheme-hex', color.hex));
      row.append(chip, text, el('span', 'qv-scheme-name', color.name));
      results.appendChild(row);
    }
  }
  setColor(state.color);

  const theme = currentThemeClass();
  if (theme) panel.classList.add(theme);
  document.documentElement.appendChild(panel);
  const chip = document.querySelector('#qv-wrap .qv-select-display');
  makeDialog(panel, { name: 'Generate a color scheme', opener: chip });
  if (chip) {
    const left = placeUnderBar(panel, chip);
    panel.style.overflow = 'visible';
    const pointer = el('div', 'qv-panel-arrow');
    const box = chip.getBoundingClientRect();
    pointer.style.left = `${box.left + box.width / 2 - left - 6}px`;
    panel.appendChild(pointer);
  }
  fitPanel(panel);
  requestAnimationFrame(() => panel.classList.add('show'));
  closeOnOutsidePress(panel, 0);
  return panel;
}

export const openSchemePanel = toggleSchemePanel;
