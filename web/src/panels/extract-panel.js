// Colours from an image: the dropped or chosen file is checked, its most distinct colours are
// extracted in the web view, and the "Extract colors" panel makes them into a new palette.
import { extractImageColors, generateColorName } from '../colour/index.js';
import { newId } from '../bar/state.js';
import { closePopovers, fitPanel, makeDialog, wireInfoTip } from '../bar/panels.js';
import { currentThemeClass } from '../bar/theme.js';
import { setHoverLabel } from '../bar/hover-labels.js';
import { toast } from '../bar/toast.js';
import { button, closeOnOutsidePress, el, panelHeader, placeUnderBar, removePanel } from './panel-parts.js';
import { createPalette } from './add-palette.js';

export const largestImage = 10485760;
export const extractDefaultName = 'Extracted palette';

/** Checks the file, extracts its colours and shows the panel, or says why not. */
export async function extractFromImage(file) {
  if (!file || !(file.size > 0)) {
    toast('Invalid image file', 'notice');
    return null;
  }
  if (file.size > largestImage) {
    toast('Image too large (max 10MB)', 'notice');
    return null;
  }
  try {
    const colors = await extractImageColors(file, 6);
    if (!Array.isArray(colors) || colors.length === 0) {
      toast('Could not extract colors from image', 'notice');
      return null;
    }
    return showExtractPanel(colors);
  } catch (error) {
    console.error('Image extraction error:', error);
    toast('Failed to extract colors from image', 'notice');
    return null;
  }
}

/** The "How it works" legend. */
export function extractLegend() {
  const legend = el('div', 'qv-legend');
  legend.append(
    el('div', 'qv-legend-heading', 'How it works'),
    el('div', 'qv-legend-intro', 'Drop any image onto the color bar and Corvella will pick out the most distinct colors to build a new palette.'),
  );
  for (const text of ['Supports PNG, JPEG, HEIC, and TIFF', 'Extracts up to 6 dominant colors', 'Click any color name to rename it']) {
    const row = el('div', 'qv-legend-row');
    row.append(el('span', 'qv-legend-bullet', '•'), el('span', undefined, text));
    legend.appendChild(row);
  }
  legend.appendChild(el('div', 'qv-legend-source', 'Tip: Images with a few bold colors work best. Photos with lots of gradients may produce similar shades.'));
  return legend;
}

/** Opens the panel for these colours; an open extraction panel is replaced. */
export function showExtractPanel(colors) {
  closePopovers();
  const panel = el('div', 'qv-extract-panel');
  const close = () => removePanel(panel);

  const info = button('qv-info-btn', 'i');
  setHoverLabel(info, 'How it works');
  const tip = el('div', 'qv-info-tooltip qv-legend-tip');
  tip.appendChild(extractLegend());
  info.appendChild(tip);
  wireInfoTip(info, tip);
  panel.appendChild(panelHeader('Extract colors', close, [info]));

  panel.appendChild(el('div', 'qv-input-label', 'Palette name'));
  const nameField = el('input', 'qv-text-input qv-extract-name');
  nameField.type = 'text';
  nameField.value = extractDefaultName;
  nameField.placeholder = extractDefaultName;
  panel.appendChild(nameField);
  const colorsLabel = el('div', 'qv-input-label', 'Colors');
  colorsLabel.style.marginTop = '10px';
  panel.appendChild(colorsLabel);

  const grid = el('div', 'qv-extract-grid');
  const fields = colors.map((hex) => {
    const cell = el('div', 'qv-extract-color-cell');
    const swatch = el('span', 'qv-extract-swatch');
    swatch.style.background = hex;
    const text = el('div', 'qv-extract-text');
    const field = el('input', 'qv-extract-name-input');
    field.type = 'text';
    field.spellcheck = false;
    field.value = generateColorName(hex);
    field.setAttribute('aria-label', `Name for ${hex}`);
    text.append(field, el('div', 'qv-extract-hex', hex));
    cell.append(swatch, text);
    grid.appendChild(cell);
    return { hex, field };
  });
  panel.append(grid, el('div', 'qv-extract-caption', 'Click a name to rename it'));

  let creating = false;
  async function create() {
    if (creating) return;
    creating = true;
    await createPalette(nameField.value.trim() || extractDefaultName, (unique) => ({
      id: newId(),
      name: unique,
      isLocked: false,
      colors: fields.map(({ hex, field }) => {
        const suggested = generateColorName(hex);
        const typed = field.value.trim();
        return { id: newId(), name: typed || suggested, hex, isAutoNamed: !typed || typed === suggested };
      }),
    }));
    close();
  }
  const row = el('div', 'qv-extract-btn-row');
  const apply = button('qv-extract-apply-btn', 'Create palette', create);
  row.append(button('qv-extract-cancel-btn', 'Cancel', close), apply);
  panel.appendChild(row);

  // Keys stay in the panel. Enter creates from the text fields; on a button it does that button's action.
  panel.addEventListener('keydown', (event) => {
    event.stopPropagation();
    if (event.key === 'Escape') {
      event.preventDefault();
      close();
    } else if (event.key === 'Enter' && event.target instanceof HTMLInputElement && event.target.type === 'text') {
      event.preventDefault();
      create();
    }
  });

  const theme = currentThemeClass();
  if (theme) panel.classList.add(theme);
  document.documentElement.appendChild(panel);
  makeDialog(panel, { name: 'Extract colors' });
  placeUnderBar(panel, null);
  fitPanel(panel);
  requestAnimationFrame(() => panel.classList.add('show'));
  closeOnOutsidePress(panel, 50);
  return panel;
}
