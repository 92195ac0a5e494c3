// The lens: the bar's swatches drawn as people with a colour-vision deficiency see them.
// Only the painting changes; stored colours and what a click copies stay the real ones.
import { deficiencyModeIds, getVisionMode } from '../colour/index.js';
import { barState } from '../bar/state.js';
import { refreshBar } from '../bar/bar.js';
import { closePopovers, finishFeaturePanel, svgNode } from '../bar/panels.js';
import { setHoverLabel } from '../bar/hover-labels.js';

const eye = (on) => svgNode(`<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 24 24" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${on
  ? '<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z" fill="currentColor"/><circle cx="12" cy="12" r="3" fill="#FFFFFF" stroke="#FFFFFF"/>'
  : '<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z" fill="none"/><circle cx="12" cy="12" r="3" fill="none"/>'}</svg>`);

/** Draws the lens button for the current lens. */
export function paintLensButton(button) {
  if (!button) return;
  const mode = getVisionMode(barState.currentLens);
  const on = barState.currentLens !== 'normal';
  button.replaceChildren(eye(on));
  button.classList.toggle('qv-lens-on', on);
  button._lensLabel = on ? `Seeing as ${mode.lensLabel} — click to change` : 'How others see it';
  button.setAttribute('aria-label', on ? `How others see it, showing ${mode.lensLabel}` : 'How others see it');
}

export async function setLens(modeId, button) {
  barState.currentLens = modeId;
  paintLensButton(button);
  await refreshBar();
}

/** Opens the lens menu under its button, or closes it when it is open. */
export async function toggleLensMenu(button) {
  const open = document.querySelector('.qv-lens-menu');
  if (open) {
    if (typeof open._outsideClickCleanup === 'function') open._outsideClickCleanup();
    open.remove();
    return;
  }
  closePopovers();
  const menu = document.createElement('div');
  menu.className = 'qv-lens-menu';
  const title = document.createElement('div');
  title.className = 'qv-lens-title';
  title.textContent = 'How others see it';
  menu.appendChild(title);
  for (const id of [...deficiencyModeIds, 'normal']) {
    const mode = getVisionMode(id);
    const row = document.createElement('button');
    row.type = 'button';
    row.className = 'qv-lens-row';
    const label = document.createElement('span');
    label.textContent = mode.lensLabel;
    row.appendChild(label);
    if (id === barState.currentLens) {
      row.classList.add('qv-lens-selected');
      row.appendChild(svgNode('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><polyline points="20 6 9 17 4 12"/></svg>'));
    }
    if (mode.technicalName) setHoverLabel(row, mode.technicalName);
    row.addEventListener('click', (event) => {
      event.stopPropagation();
      cleanup();
      menu.remove();
      setLens(id, button);
    });
    menu.appendChild(row);
  }
  const note = document.createElement('div');
  note.className = 'qv-lens-note';
  note.textContent = 'Draws the bar as they see it. Copying still copies the real color.';
  menu.appendChild(note);

  const onPress = (event) => {
    if (!menu.isConnected) { cleanup(); return; }
    if (menu.contains(event.target) || event.target?.closest?.('.qv-lens-btn')) return;
    cleanup();
    menu.remove();
  };
  let watching = false;
  function cleanup() {
    if (watching) document.removeEventListener('mousedown', onPress, true);
    watching = false;
  }
  menu._outsideClickCleanup = cleanup;
  finishFeaturePanel(menu, button, { name: 'How others see it' });
  setTimeout(() => {
    if (!menu.isConnected) return;
    document.addEventListener('mousedown', onPress, true);
    watching = true;
  }, 0);
}
