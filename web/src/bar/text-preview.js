// The colour editor's text preview: the colour as text on a chosen background, its readability
// verdict, "Make readable", and the legend that explains the three verdicts.
import {
  COLOR_FAIL, COLOR_PASS, COLOR_WARN, contrastLevel, contrastRatio, fixContrastByAdjustingLightness, hexToHSL, normalizeHex,
} from '../colour/index.js';
import { setHoverLabel } from './hover-labels.js';
import { infoButton } from './panels.js';
import { makeElement } from './state.js';
import { icon } from './icon.js';

const paths = {
  chevron: [['polyline', { points: '9 6 15 12 9 18' }]],
  pass: [['circle', { cx: '12', cy: '12', r: '9' }], ['polyline', { points: '8 12.5 11 15.5 16 9.5' }]],
  warn: [['path', { d: 'M12 3L2 20h20z' }], ['line', { x1: '12', y1: '10', x2: '12', y2: '14' }], ['line', { x1: '12', y1: '17', x2: '12', y2: '17' }]],
  fail: [['circle', { cx: '12', cy: '12', r: '9' }], ['line', { x1: '9', y1: '9', x2: '15', y2: '15' }], ['line', { x1: '15', y1: '9', x2: '9', y2: '15' }]],
  tick: [['polyline', { points: '20 6 9 17 4 12' }]],
  plus: [['line', { x1: '12', y1: '5', x2: '12', y2: '19' }], ['line', { x1: '5', y1: '12', x2: '19', y2: '12' }]],
};

/** Whether "Make readable" shows: the colour can be edited and reads below 4.5:1. */
export function showsMakeReadable(ratio, canEdit) {
  const editable = typeof canEdit === 'function' ? canEdit() : canEdit;
  return Boolean(editable) && Number(ratio) < 4.5;
}

/** The tick drawn on a selected background: dark on light (or unreadable) colours, white on dark ones. */
export function selectionTickColor(background) {
  const hsl = hexToHSL(background);
  return !hsl || hsl.l > 0.6 ? 'rgba(0,0,0,0.7)' : 'white';
}

/** Whether the settings say the text preview starts open. */
export function isTextPreviewOpen(settings) {
  if (!settings || typeof settings !== 'object') return false;
  if (typeof settings.textPreviewOpen === 'boolean') return settings.textPreviewOpen;
  return settings.expandPreview === true;
}

/** A copy of the settings with the preview's open state set and the older key dropped. */
export function withTextPreviewOpen(settings, open) {
  const next = { ...(settings && typeof settings === 'object' ? settings : {}), textPreviewOpen: Boolean(open) };
  delete next.expandPreview;
  return next;
}

export function readabilityLegend() {
  const legend = makeElement('div', 'qv-legend');
  const heading = makeElement('div', 'qv-legend-heading');
  heading.textContent = "What's this?";
  const intro = makeElement('div', 'qv-legend-intro');
  intro.textContent = 'This shows how easy your color is to read as text on different backgrounds.';
  const rows = makeElement('div', 'qv-legend-rows');
  for (const [state, colour, term, gloss] of [
    ['pass', COLOR_PASS, 'Readable', '\u2013 Works for any text'],
    ['warn', COLOR_WARN, 'OK for headings', '\u2013 Only for large headlines'],
    ['fail', COLOR_FAIL, 'Hard to read', '\u2013 Avoid for text'],
  ]) {
    const row = makeElement('div', 'qv-legend-row');
    const mark = icon(paths[state], 11, { strokeWidth: 2.5 });
    mark.classList.add('qv-legend-icon');
    mark.setAttribute('stroke', colour);
    const t = makeElement('span', 'qv-legend-term');
    t.textContent = term;
    const g = makeElement('span', 'qv-legend-gloss');
    g.textContent = gloss;
    row.append(mark, t, g);
    rows.appendChild(row);
  }
  const tip = makeElement('div', 'qv-legend-tip-line');
  tip.textContent = 'Tip: Text on buttons and links should show "Readable" on your background.';
  const source = makeElement('div', 'qv-legend-source');
  source.textContent = 'Based on WCAG 2.1 accessibility standards used by universities and government agencies.';
  legend.append(heading, intro, rows, tip, source);
  return legend;
}

function stopPress(el) {
  for (const type of ['click', 'mousedown']) el.addEventListener(type, (event) => event.stopPropagation());
}

/** The text preview section of a colour editor. */
export function buildTextPreview(fallbackHex, colors, editingId, hexInput, colorInput, startsOpen, onToggle, canEdit) {
  let open = Boolean(startsOpen);
  let background = '#FFFFFF';
  let customButton = null;
  const section = makeElement('div', 'qv-text-preview-section');

  const header = makeElement('div', 'qv-text-preview-header');
  const chevron = makeElement('span', 'qv-text-preview-chevron');
  chevron.appendChild(icon(paths.chevron, 10, { strokeWidth: 2.5 }));
  const title = makeElement('span', 'qv-text-preview-title');
  title.textContent = 'Text preview';
  const info = infoButton({ tipClass: 'qv-legend-tip', content: readabilityLegend() });
  info.addEventListener('mousedown', (event) => event.stopPropagation());
  header.append(chevron, title, info);

  const content = makeElement('div', 'qv-text-preview-content');
  const bgLabel = makeElement('div', 'qv-bg-label');
  bgLabel.textContent = 'Background:';
  const buttons = makeElement('div', 'qv-bg-buttons');
  const bgButton = (hex, label) => {
    const button = makeElement('button', 'qv-bg-btn');
    button.type = 'button';
    button.style.backgroundColor = hex;
    button._bg = hex;
    setHoverLabel(button, label);
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      background = hex;
      redraw();
    });
    button.addEventListener('mousedown', (event) => event.stopPropagation());
    return button;
  };
  buttons.append(bgButton('#FFFFFF', 'White'), bgButton('#000000', 'Black'));
  for (const color of (colors || []).filter((c) => c && c.id !== editingId).slice(0, 4)) {
    const hex = normalizeHex(color.hex) || color.hex;
    buttons.appendChild(bgButton(hex, color.name || hex));
  }
  const plus = makeElement('button', 'qv-bg-btn qv-bg-custom-btn');
  plus.type = 'button';
  plus.appendChild(icon(paths.plus, 12));
  setHoverLabel(plus, 'Pick custom color');
  plus.setAttribute('aria-label', 'Pick custom color');
  buttons.appendChild(plus);

  const custom = makeElement('div', 'qv-custom-bg');
  custom.style.display = 'none';
  const customHeading = makeElement('div', 'qv-custom-bg-header');
  customHeading.textContent = 'Custom background';
  const square = makeElement('div', 'qv-custom-bg-preview');
  square.style.backgroundColor = '#FFFFFF';
  const native = makeElement('input', 'qv-custom-bg-native');
  native.type = 'color';
  native.value = '#ffffff';
  native.setAttribute('aria-label', 'Custom background color');
  square.appendChild(native);
  const customHex = makeElement('input', 'qv-text-input qv-hex-input qv-custom-bg-hex');
  customHex.type = 'text';
  customHex.value = '#FFFFFF';
  customHex.placeholder = '#RRGGBB';
  customHex.setAttribute('aria-label', 'Custom background hex');
  const cancel = makeElement('button', 'qv-custom-bg-cancel');
  cancel.type = 'button';
  cancel.textContent = 'Cancel';
  const use = makeElement('button', 'qv-custom-bg-use');
  use.type = 'button';
  use.textContent = 'Use';
  const customRow = makeElement('div', 'qv-custom-bg-row');
  customRow.append(square, customHex);
  const customActions = makeElement('div', 'qv-custom-bg-actions');
  customActions.append(cancel, use);
  custom.append(customHeading, customRow, customActions);

  const card = makeElement('div', 'qv-preview-card');
  const sampleTitle = makeElement('div', 'qv-preview-title');
  sampleTitle.textContent = 'Sample text';
  const sampleLine = makeElement('div', 'qv-preview-subtitle');
  sampleLine.textContent = 'Aa 123';
  card.append(sampleTitle, sampleLine);

  const statusRow = makeElement('div', 'qv-contrast-status-row');
  const status = makeElement('div', 'qv-contrast-status');
  const fix = makeElement('button', 'qv-make-readable-btn');
  fix.type = 'button';
  fix.textContent = 'Make readable';
  setHoverLabel(fix, "Adjust this color so it's easy to read on the selected background");
  fix.style.display = 'none';
  statusRow.append(status, fix);
  content.append(bgLabel, buttons, custom, card, statusRow);
  section.append(header, content);

  const currentColor = () => normalizeHex(String(hexInput?.value ?? '').toUpperCase()) || fallbackHex;

  function paintMarks() {
    for (const button of buttons.querySelectorAll('.qv-bg-btn')) {
      if (button === plus) continue;
      const selected = button._bg === background;
      button.classList.toggle('selected', selected);
      button.replaceChildren();
      if (selected) {
        const tick = icon(paths.tick, 10, { strokeWidth: 3 });
        tick.setAttribute('stroke', selectionTickColor(background));
        button.appendChild(tick);
      }
    }
  }

  function redraw() {
    const colour = currentColor();
    card.style.backgroundColor = background;
    sampleTitle.style.color = colour;
    sampleLine.style.color = colour;
    const level = contrastLevel(colour, background);
    status.className = `qv-contrast-status qv-contrast-${level.state}`;
    const mark = icon(paths[level.state], 12);
    const label = makeElement('span', 'qv-contrast-label');
    label.textContent = level.label;
    status.replaceChildren(mark, label);
    fix.style.display = showsMakeReadable(contrastRatio(colour, background), canEdit) ? '' : 'none';
    paintMarks();
  }

  function setOpen(next) {
    open = next;
    section.classList.toggle('open', open);
    content.classList.toggle('show', open);
    chevron.style.transform = open ? 'rotate(90deg)' : '';
  }

  header.addEventListener('click', (event) => {
    if (info.contains(event.target)) return;
    setOpen(!open);
    if (open) redraw();
    if (typeof onToggle === 'function') onToggle(open);
  });

  const takeCustom = (hex) => {
    square.style.backgroundColor = hex;
    native.value = hex.toLowerCase();
  };
  customHex.addEventListener('input', () => {
    const hex = normalizeHex(customHex.value);
    if (hex) takeCustom(hex);
  });
  native.addEventListener('input', () => {
    customHex.value = native.value.toUpperCase();
    takeCustom(customHex.value);
  });
  const hideBox = () => { custom.style.display = 'none'; };
  const useCustom = () => {
    const hex = normalizeHex(customHex.value);
    if (!hex) return;
    customButton?.remove();
    customButton = bgButton(hex, hex);
    plus.before(customButton);
    background = hex;
    hideBox();
    redraw();
  };
  plus.addEventListener('click', (event) => {
    event.stopPropagation();
    if (custom.style.display === 'none') {
      custom.style.display = '';
      customHex.focus();
    } else hideBox();
  });
  plus.addEventListener('mousedown', (event) => event.stopPropagation());
  customHex.addEventListener('keydown', (event) => {
    event.stopPropagation();
    if (event.key === 'Enter') { event.preventDefault(); useCustom(); }
    else if (event.key === 'Escape') { event.preventDefault(); hideBox(); }
  });
  cancel.addEventListener('click', (event) => { event.stopPropagation(); hideBox(); });
  use.addEventListener('click', (event) => { event.stopPropagation(); useCustom(); });
  for (const el of [cancel, use, fix]) stopPress(el);
  custom.addEventListener('keydown', (event) => event.stopPropagation());

  fix.addEventListener('click', (event) => {
    event.stopPropagation();
    const fixed = fixContrastByAdjustingLightness(currentColor(), background);
    if (!fixed) return;
    hexInput.value = fixed;
    if (colorInput) colorInput.value = fixed.toLowerCase();
    hexInput.dispatchEvent(new Event('input', { bubbles: true }));
  });

  for (const input of [hexInput, colorInput]) {
    if (!input) continue;
    for (const type of ['input', 'change']) input.addEventListener(type, () => { if (open) redraw(); });
  }

  setOpen(open);
  if (open) setTimeout(redraw, 0);
  section._refresh = () => { if (open) redraw(); };
  return section;
}
