// The overflow panel: the colours beyond the sixth, one section per group, under the bar
// (or above it when there is no room below), pinned by "+N" or opened by a group-line hover.
import { moreColorsLabel } from '../colour/index.js';
import { barState, makeElement } from './state.js';
import { barLayout, overflowSections } from './groups.js';
import { createSwatch, emphasizeGroup, paintGroupEmphasis, scheduleOverflowClose, wireSwatches } from './swatches.js';
import { icon } from './icon.js';
import { closePopovers, focusablesIn, isTabKey, makeDialog, refitOnChange, revealInPanel, shownOverflowPanel } from './panels.js';
import { panelPlacement } from './panel-placement.js';
import { currentThemeClass } from './theme.js';
import { setHoverLabel } from './hover-labels.js';

export const OVERFLOW_ID = 'qv-overflow-panel';
const chevronDown = [['polyline', { points: '6 9 12 15 18 9' }]];

function overflowButton() {
  return document.querySelector('#qv-wrap .qv-overflow-btn');
}

// While the panel shows, its controls come right after "+N" in the Tab order: Tab on "+N"
// enters at the panel's first control, Shift+Tab on the bar's next control at its last. Inside,
// the panel keeps the focus as every dialog does until Escape closes it.
let tabIntoPanelWired = false;
function wireTabIntoPanel() {
  if (tabIntoPanelWired) return;
  tabIntoPanelWired = true;
  document.addEventListener('keydown', (event) => {
    if (!isTabKey(event) || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    const panel = shownOverflowPanel();
    const more = overflowButton();
    if (!panel || !more) return;
    const bar = focusablesIn(document.getElementById('qv-wrap'));
    const at = bar.indexOf(more);
    if (at < 0 || document.activeElement !== (event.shiftKey ? bar[at + 1] : more)) return;
    const items = focusablesIn(panel);
    const target = event.shiftKey ? items.at(-1) : items[0];
    if (!target) return;
    event.preventDefault();
    target.focus({ preventScroll: true, focusVisible: true });
    revealInPanel(panel, target);
  });
}

function paintMoreButton(open) {
  const more = overflowButton();
  if (!more) return;
  const n = Number(more.dataset.overflowCount) || 0;
  more.classList.toggle('close-state', open);
  if (open) more.replaceChildren(icon(chevronDown, 12));
  else more.textContent = `+${n}`;
  setHoverLabel(more, moreColorsLabel(n));
  more.setAttribute('aria-label', moreColorsLabel(n));
}

function endOverflowState() {
  barState.overflowPinned = false;
  barState.pointerInOverflow = false;
  document.getElementById('qv-wrap')?.classList.remove('qv-overflow-above');
}

/** Builds the panel for the palette, or rebuilds an open one in place. */
export function openOverflowPanel(palette) {
  const colors = Array.isArray(palette?.colors) ? palette.colors : [];
  let panel = document.getElementById(OVERFLOW_ID);
  if (colors.length <= barLayout.visibleSwatches) {
    if (panel) {
      panel.remove();
      endOverflowState();
      paintMoreButton(false);
    }
    return null;
  }
  // The bar's place is read before the panel changes the page, so placing the panel below
  // costs one layout of the new panel, not two.
  const anchor = barAnchor();
  if (!panel) {
    wireTabIntoPanel();
    panel = makeElement('div', 'qv-overflow-panel');
    panel.id = OVERFLOW_ID;
    wireSwatches(panel);
    const theme = currentThemeClass();
    if (theme) panel.classList.add(theme);
    document.body.appendChild(panel);
    makeDialog(panel, { name: 'The rest of the colors', opener: overflowButton(), moveFocus: false });
    panel._dismiss = () => closeOverflowPanel(panel);
    panel.addEventListener('mouseenter', () => {
      barState.pointerInOverflow = true;
      clearTimeout(barState.overflowHoverTimer);
      barState.overflowHoverTimer = 0;
    });
    panel.addEventListener('mouseleave', () => {
      barState.pointerInOverflow = false;
      emphasizeGroup(null);
      scheduleOverflowClose();
    });
    // When the window grows or the content changes, the cap follows; the window layer moves it.
    refitOnChange(panel, () => capOverflowPanel(panel, barAnchor()));
  } else {
    panel.replaceChildren();
    panel.classList.remove('qv-closing');
  }
  const byId = new Map(colors.map((c, index) => [c.id, { color: c, index }]));
  const sections = overflowSections(colors, barLayout.visibleSwatches);
  const columns = barLayout.overflowColumns(Math.max(0, ...sections.map((s) => s.ids.length)));
  for (const section of sections) {
    const block = makeElement('div', 'qv-overflow-section');
    if (section.title) {
      const title = makeElement('div', 'qv-overflow-section-title');
      title.textContent = section.title;
      block.appendChild(title);
    }
    block.addEventListener('mouseenter', () => emphasizeGroup(section.allIDs));
    block.addEventListener('mouseleave', () => emphasizeGroup(null));
    let row = null;
    section.ids.forEach((id, n) => {
      const entry = byId.get(id);
      if (!entry) return;
      if (n % columns === 0) {
        row = makeElement('div', 'qv-overflow-row');
        block.appendChild(row);
      }
      row.appendChild(createSwatch(entry.color, entry.index));
    });
    panel.appendChild(block);
  }
  paintMoreButton(true);
  // New swatches carry no emphasis; only a group emphasised now needs painting on them.
  if (barState.emphasizedGroup) paintGroupEmphasis();
  placeOverflowPanel(panel, anchor);
  requestAnimationFrame(() => { if (panel.isConnected && !panel.classList.contains('qv-closing')) panel.classList.add('show'); });
  return panel;
}

function barAnchor() {
  const card = document.querySelector('#qv-wrap .qv-card');
  const row = card?.querySelector('.qv-swatches-container');
  if (!card || !row) return null;
  return { card: card.getBoundingClientRect(), rowLeft: row.getBoundingClientRect().left };
}

const OVERFLOW_GAP = 4;
const OVERFLOW_MARGIN = 8;

// Below the bar (above when there is more room there), never past the window's edge: a panel
// taller than the room scrolls.
function placeOverflowPanel(panel, anchor) {
  if (!anchor) return;
  panel.style.position = 'fixed';
  panel.style.left = `${Math.round(anchor.rowLeft - 12)}px`;
  const height = Math.max(panel.getBoundingClientRect().height, panel.scrollHeight);
  const place = panelPlacement(anchor.card, window.innerHeight, height, { gap: OVERFLOW_GAP, margin: OVERFLOW_MARGIN });
  const above = place.side === 'above';
  setCap(panel, place.maxHeight < height - 0.5 ? place.maxHeight : null);
  panel.style.top = `${place.top}px`;
  const wrap = document.getElementById('qv-wrap');
  if (wrap && wrap.classList.contains('qv-overflow-above') !== above) wrap.classList.toggle('qv-overflow-above', above);
}

/** Caps the panel to the room on its side of the bar in the window as it is now. */
function capOverflowPanel(panel, anchor) {
  if (!anchor || panel.classList.contains('qv-closing')) return;
  const above = Boolean(document.getElementById('qv-wrap')?.classList.contains('qv-overflow-above'));
  const room = Math.floor(above
    ? anchor.card.top - OVERFLOW_GAP - OVERFLOW_MARGIN
    : window.innerHeight - anchor.card.bottom - OVERFLOW_GAP - OVERFLOW_MARGIN);
  setCap(panel, panel.scrollHeight > room + 0.5 ? Math.max(0, room) : null);
}

/** Writes the height cap (null: none) only when it changes, keeping where the panel was scrolled. */
function setCap(panel, cap) {
  const maxHeight = cap === null ? '' : `${Math.round(cap)}px`;
  if (panel.style.maxHeight === maxHeight) return;
  const scrolled = panel.scrollTop;
  panel.style.maxHeight = maxHeight;
  panel.style.overflowY = cap === null ? '' : 'auto';
  if (cap !== null && scrolled > 0) panel.scrollTop = scrolled;
}

/** Fades the panel out and removes it; ends the overflow state at once. */
export function closeOverflowPanel(panel = document.getElementById(OVERFLOW_ID)) {
  endOverflowState();
  paintMoreButton(false);
  if (!panel) return;
  panel.classList.remove('show');
  panel.classList.add('qv-closing');
  setTimeout(() => { if (panel.classList.contains('qv-closing')) panel.remove(); }, 200);
}

export function toggleOverflowPanel(palette) {
  const panel = document.getElementById(OVERFLOW_ID);
  if (panel) closeOverflowPanel(panel);
  else openOverflowPanel(palette);
}

export function closeOverflowAndPopovers() {
  closePopovers();
  if (document.getElementById(OVERFLOW_ID)) closeOverflowPanel();
}
