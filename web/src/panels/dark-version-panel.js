// The "Make a dark version" panel: the palette on the bar turned for dark backgrounds, computed
// once when the panel opens, shown beside the original and made into a new palette on request.
import { makeDarkVersion } from '../colour/index.js';
import { activePalette, ensureState, newId } from '../bar/state.js';
import { closePopovers, finishFeaturePanel, svgNode } from '../bar/panels.js';
import { button, el, panelHeader, removePanel } from './panel-parts.js';
import { createPalette } from './add-palette.js';

const SHOWN = 6;

function column(head, colors, textOf, textClass) {
  const col = el('div', 'qv-dark-col');
  col.appendChild(el('div', 'qv-dark-colhead', head));
  for (const color of colors.slice(0, SHOWN)) {
    const row = el('div', 'qv-dark-row');
    const swatch = el('span', 'qv-dark-swatch');
    swatch.style.background = color.hex;
    row.append(swatch, el('span', textClass, textOf(color)));
    col.appendChild(row);
  }
  return col;
}

/** Opens the dark-version panel at `anchor`, or closes it when it is open. */
export async function toggleDarkVersionPanel(anchor) {
  const open = document.querySelector('.qv-dark-panel');
  if (open) {
    removePanel(open);
    return;
  }
  closePopovers();
  const palette = activePalette(await ensureState());
  const original = Array.isArray(palette?.colors) ? palette.colors : [];
  const dark = makeDarkVersion(original);

  const panel = el('div', 'qv-dark-panel');
  const close = () => removePanel(panel);
  panel.appendChild(panelHeader('Make a dark version', close));
  panel.appendChild(el('div', 'qv-dark-explain', "Here's your palette adjusted for dark backgrounds."));
  if (original.length > 0) {
    const compare = el('div', 'qv-dark-compare');
    const arrow = el('div', 'qv-dark-arrow');
    arrow.appendChild(svgNode('<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><line x1="5" y1="12" x2="19" y2="12"/><polyline points="12 5 19 12 12 19"/></svg>'));
    compare.append(
      column('Original', original, (c) => c.name, 'qv-dark-rowname'),
      arrow,
      column('Dark', dark, (c) => String(c.hex).toUpperCase(), 'qv-dark-rowhex'),
    );
    panel.appendChild(compare);
    const hidden = original.length - SHOWN;
    if (hidden > 0) panel.appendChild(el('div', 'qv-dark-more', `+${hidden} more color${hidden === 1 ? '' : 's'} not shown`));
  }
  panel.appendChild(el('div', 'qv-input-label', 'Palette name'));
  const field = el('input', 'qv-text-input');
  field.type = 'text';
  field.value = `${palette?.name || 'My Palette'} (Dark)`;
  panel.appendChild(field);
  const actions = el('div', 'qv-dark-actions');
  let creating = false;
  actions.append(
    button('qv-dark-cancel', 'Cancel', close),
    button('qv-dark-create', 'Create palette', async () => {
      const name = field.value.trim();
      if (!name || creating) return;
      creating = true;
      await createPalette(name, (unique) => ({
        id: newId(),
        name: unique,
        isLocked: false,
        colors: dark.map((c) => ({
          id: newId(),
          name: c.name,
          hex: c.hex,
          isAutoNamed: Boolean(c.isAutoNamed),
          dividerBefore: Boolean(c.dividerBefore),
          dividerLabel: c.dividerBefore && c.dividerLabel ? c.dividerLabel : '',
        })),
      }));
      close();
    }),
  );
  panel.appendChild(actions);
  return finishFeaturePanel(panel, anchor, { name: 'Make a dark version' });
}

/** The switcher's "Dark version of this one…": the panel at the palette chip. */
export function openDarkVersionPanel() {
  const bar = document.getElementById('qv-wrap');
  return toggleDarkVersionPanel(bar?.querySelector('.qv-select-display') || bar);
}
