// The palette switcher: the chip naming the palette on the bar and its menu (switch, search,
// delete with an inline confirmation, new palettes, rename), and the palette operations it starts.
import { generateColorName, switcherAriaLabel, switcherHoverLabel, uniqueColorName } from '../colour/index.js';
import { uniquePaletteName } from '../panels/unique-name.js';
import { refreshBar } from './bar.js';
import { hoverLabels, setHoverLabel } from './hover-labels.js';
import { deletePaletteRefusal, lockRefusal } from './locks.js';
import { openers } from './openers.js';
import { closePopovers, focusableSelector, makeDialog } from './panels.js';
import { activePalette, ensureState, makeElement, newId, withPaletteName, saveOrThrow, failedEditText } from './state.js';
import { icon } from './icon.js';
import { createPaletteRows } from './palette-rows.js';
import { toast } from './toast.js';

export { matchesPaletteSearch } from './palette-rows.js';

export const SEARCH_ABOVE = 8;
const blankHexes = ['#F5F5F5', '#E5E5E5', '#D4D4D4'];

const icons = {
  chevron: [['polyline', { points: '6 9 12 15 18 9' }]],
  tick: [['polyline', { points: '20 6 9 17 4 12' }]],
  trash: [['polyline', { points: '3 6 5 6 21 6' }], ['path', { d: 'M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6' }], ['path', { d: 'M10 11v6M14 11v6' }], ['path', { d: 'M9 6V4a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2' }]],
  plus: [['line', { x1: '12', y1: '5', x2: '12', y2: '19' }], ['line', { x1: '5', y1: '12', x2: '19', y2: '12' }]],
  page: [['path', { d: 'M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9z' }], ['polyline', { points: '14 3 14 9 20 9' }]],
  sparkle: [['path', { d: 'M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8z' }]],
  moon: [['path', { d: 'M21 12.8A9 9 0 1 1 11.2 3a7 7 0 0 0 9.8 9.8z' }]],
  folder: [['path', { d: 'M3 6a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z' }]],
  pencil: [['path', { d: 'M4 20h4L19 9l-4-4L4 16v4z' }]],
};

/** The three greys of a blank palette, auto-named and made unique among themselves. */
export function blankPaletteColors(makeId) {
  const names = [];
  return blankHexes.map((hex) => {
    const name = uniqueColorName(generateColorName(hex), names);
    names.push(name);
    return { id: makeId(), hex, name, isAutoNamed: true, isLocked: false, dividerBefore: false, dividerLabel: '' };
  });
}

const notAvailable = {
  openSchemePanel: "Can't generate a scheme yet",
  openDarkVersionPanel: "Can't make a dark version yet",
  pickPaletteFile: "Can't open palette files yet",
};

/** Calls a panel's opener; while that panel is missing from this build, says so instead. */
export function callOpener(name, ...args) {
  const fn = openers[name];
  if (typeof fn !== 'function') {
    toast(notAvailable[name] || "Can't do that yet");
    return undefined;
  }
  return fn(...args);
}

function miniSwatches(palette) {
  return (Array.isArray(palette?.colors) ? palette.colors : []).slice(0, 3).map((color) => {
    const mini = makeElement('span', 'qv-mini-swatch');
    mini.style.backgroundColor = color?.hex || '';
    return mini;
  });
}

function action(label, paths, onClick) {
  const button = makeElement('button', 'qv-gallery-action');
  button.type = 'button';
  button.appendChild(icon(paths, 13));
  const text = makeElement('span');
  text.textContent = label;
  button.appendChild(text);
  button.addEventListener('click', (event) => { event.stopPropagation(); onClick(event); });
  return button;
}

/** The chip and the palette menu for the list, showing the palette `activeId` (else the first). */
export function createPaletteSwitcher(initial, activeId) {
  // The palettes as last handed over; the menu's rows are drawn from them while it is open.
  let palettes = [];
  let shown = null;
  const switcher = makeElement('div', 'qv-select-container');

  const chip = makeElement('div', 'qv-select-display');
  chip.setAttribute('role', 'button');
  chip.setAttribute('tabindex', '0');
  chip.setAttribute('aria-haspopup', 'true');
  chip.setAttribute('aria-expanded', 'false');
  const content = makeElement('div', 'qv-select-content');
  const name = makeElement('span', 'qv-select-name');
  const arrow = makeElement('span', 'qv-select-arrow');
  arrow.appendChild(icon(icons.chevron, 9, { strokeWidth: 3.2 }));
  content.append(name, arrow);
  chip.appendChild(content);
  hoverLabels.add(chip, () => switcherHoverLabel(shown?.name ?? '', name.scrollWidth - name.clientWidth > 1));

  function paintChip() {
    chip.setAttribute('aria-label', switcherAriaLabel(shown?.name ?? ''));
    for (const mini of content.querySelectorAll('.qv-mini-swatch')) mini.remove();
    name.before(...miniSwatches(shown));
    name.textContent = shown?.name ?? '';
  }

  const menu = makeElement('div', 'qv-select-dropdown');
  menu.style.display = 'none';
  const header = makeElement('div', 'qv-gallery-header');
  const sub = makeElement('div', 'qv-gallery-suboptions');
  sub.style.display = 'none';
  const closeFirst = (fn) => () => { closeMenu(false); fn(); };
  header.append(
    action('New palette\u2026', icons.plus, () => { sub.style.display = sub.style.display === 'none' ? '' : 'none'; }),
    sub,
    action('Rename\u2026', icons.pencil, closeFirst(() => renameActivePalette())),
  );
  sub.append(
    action('Blank', icons.page, closeFirst(() => createBlankPalette())),
    action('Generate a scheme\u2026', icons.sparkle, closeFirst(() => callOpener('openSchemePanel'))),
    action('Dark version of this one\u2026', icons.moon, closeFirst(() => callOpener('openDarkVersionPanel', chip))),
    action('Open a file\u2026', icons.folder, closeFirst(() => callOpener('pickPaletteFile'))),
  );
  menu.appendChild(header);

  const searchBox = makeElement('div', 'qv-search-container');
  const search = makeElement('input', 'qv-search-input');
  search.type = 'text';
  search.placeholder = 'Search palettes\u2026';
  search.addEventListener('click', (event) => event.stopPropagation());
  search.addEventListener('input', () => { options.scrollTop = 0; rowList.draw(); });
  search.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    const found = rowList.matching();
    if (found.length === 1) switchTo(found[0]);
  });
  searchBox.appendChild(search);
  const options = makeElement('div', 'qv-options-container');
  menu.appendChild(options);

  // The one palette whose delete is waiting for an answer.
  let confirming = null;
  // Set once a palette was deleted from the open menu: a last row left then has no delete button.
  let deletedHere = false;
  const rowList = createPaletteRows(options, {
    palettes: () => palettes,
    query: () => (searchBox.isConnected ? search.value : ''),
    unitFor: (palette) => rowUnit(palette),
  });

  function removeConfirmations() {
    if (!confirming) return;
    confirming = null;
    rowList.forget();
    rowList.draw();
  }

  function deleteButtonFor(palette) {
    const refusal = deletePaletteRefusal(Boolean(palette.isLocked), palettes.length);
    const button = makeElement('button', 'qv-option-delete');
    button.type = 'button';
    button.appendChild(icon(icons.trash, 11));
    const label = refusal || `Delete ${palette.name}`;
    setHoverLabel(button, label);
    button.setAttribute('aria-label', label);
    if (refusal) {
      button.classList.add('qv-option-delete-refusing');
      button.setAttribute('aria-disabled', 'true');
    }
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      if (refusal) { toast(refusal); return; }
      confirming = palette.id;
      rowList.forget();
      rowList.draw();
    });
    return button;
  }

  function confirmationFor(palette, row) {
    const box = makeElement('div', 'qv-option-confirm');
    box._row = row;
    box.addEventListener('click', (event) => event.stopPropagation());
    const title = makeElement('div', 'qv-option-confirm-title');
    title.textContent = `Delete \u201c${palette.name}\u201d?`;
    const note = makeElement('div', 'qv-option-confirm-note');
    note.textContent = "Its colors go with it, and this can't be undone.";
    const buttons = makeElement('div', 'qv-option-confirm-buttons');
    const keep = makeElement('button', 'qv-option-keep');
    keep.type = 'button';
    keep.textContent = 'Keep it';
    keep.addEventListener('click', () => removeConfirmations());
    const go = makeElement('button', 'qv-option-delete-go');
    go.type = 'button';
    go.textContent = 'Delete palette';
    go.addEventListener('click', async () => {
      const wasShown = palette === shown;
      confirming = null;
      deletedHere = true;
      rowList.forget();
      rowList.draw();
      if (!(await removePalette(palette.id))) return;
      if (wasShown) {
        closeMenu(false);
        await refreshBar();
        return;
      }
      // The redraw has handed over the list without it; drop it here too should that redraw have failed.
      if (palettes.some((p) => p.id === palette.id)) setPalettes(palettes.filter((p) => p.id !== palette.id), shown?.id);
      else { rowList.forget(); rowList.draw(); }
    });
    buttons.append(keep, go);
    box.append(title, note, buttons);
    return box;
  }

  async function switchTo(palette) {
    try {
      await saveOrThrow({ corvella_active_template: palette.id });
      closeMenu(false);
      clearSearch();
      await refreshBar();
    } catch (error) {
      console.error('Error switching palette:', error);
      toast(failedEditText('Failed to switch palette', error));
    }
  }

  /** The row of one palette, followed by its delete question while that is open. */
  function rowUnit(palette) {
    const row = makeElement('div', 'qv-select-option');
    const isShown = palette === shown;
    if (isShown) row.classList.add('active');
    row.dataset.templateId = palette.id;
    row.dataset.templateName = String(palette.name ?? '').toLowerCase();
    row.setAttribute('role', 'button');
    row.setAttribute('tabindex', '0');
    row.setAttribute('aria-label', isShown ? `${palette.name}, the palette you are on` : String(palette.name ?? ''));
    row.append(...miniSwatches(palette));
    const rowName = makeElement('span', 'qv-option-name');
    rowName.textContent = palette.name ?? '';
    setHoverLabel(rowName, palette.name ?? '', { onFirstHover: true });
    row.appendChild(rowName);
    if (isShown) {
      const mark = makeElement('span', 'qv-option-check');
      mark.appendChild(icon(icons.tick, 10, { strokeWidth: 3 }));
      row.appendChild(mark);
    }
    if (!(deletedHere && palettes.length <= 1)) row.appendChild(deleteButtonFor(palette));
    row.addEventListener('click', (event) => {
      event.stopPropagation();
      switchTo(palette);
    });
    row.addEventListener('keydown', (event) => {
      if (event.target !== row || (event.key !== 'Enter' && event.key !== ' ')) return;
      event.preventDefault();
      row.click();
    });
    if (confirming !== palette.id) return [row];
    row.style.display = 'none';
    return [row, confirmationFor(palette, row)];
  }

  function clearSearch() {
    if (!search.value) return;
    search.value = '';
    if (isOpen()) rowList.draw();
  }

  /** Takes a new list of palettes: the chip shows the active one, an open menu redraws its rows. */
  function setPalettes(next, id) {
    palettes = Array.isArray(next) ? next : [];
    shown = palettes.find((p) => p.id === id) || palettes[0] || null;
    if (confirming && !palettes.some((p) => p.id === confirming)) confirming = null;
    paintChip();
    const wantSearch = palettes.length > SEARCH_ABOVE;
    if (wantSearch && !searchBox.isConnected) options.before(searchBox);
    else if (!wantSearch && searchBox.isConnected) searchBox.remove();
    if (isOpen()) { rowList.forget(); rowList.draw(); }
  }

  const isOpen = () => menu.style.display !== 'none';
  function openMenu() {
    closePopovers();
    search.value = '';
    confirming = null;
    deletedHere = false;
    menu.style.display = '';
    options.scrollTop = 0;
    rowList.draw();
    // Drawn a part at a time, the rows would change the menu's width as they scroll: it takes its widest.
    const width = rowList.windowed() ? '280px' : '';
    if (menu.style.width !== width) menu.style.width = width;
    arrow.style.transform = 'rotate(180deg)';
    chip.setAttribute('aria-expanded', 'true');
    setTimeout(() => {
      if (!isOpen()) return;
      const target = (searchBox.isConnected && search.getClientRects().length > 0 ? search : null)
        || menu.querySelector(focusableSelector) || menu;
      target.focus({ preventScroll: true });
    }, 50);
  }
  function closeMenu(clear) {
    if (!isOpen()) return;
    const hadFocus = menu.contains(document.activeElement);
    menu.style.display = 'none';
    arrow.style.transform = '';
    chip.setAttribute('aria-expanded', 'false');
    sub.style.display = 'none';
    confirming = null;
    if (clear) search.value = '';
    // The rows are drawn again on the next opening, from the palettes as they are then.
    rowList.clear();
    if (hadFocus) chip.focus({ preventScroll: true });
  }
  const toggle = () => (isOpen() ? closeMenu(true) : openMenu());
  chip.addEventListener('click', (event) => { event.stopPropagation(); toggle(); });
  chip.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    event.stopPropagation();
    toggle();
  });
  menu._dismiss = () => closeMenu(false);
  makeDialog(menu, { name: 'Palettes', opener: chip, moveFocus: false });

  const outside = (event) => {
    if (!switcher.contains(event.target)) closeMenu(true);
  };
  document.addEventListener('click', outside);
  switcher._cleanup = () => document.removeEventListener('click', outside);
  switcher._setPalettes = setPalettes;
  setPalettes(initial, activeId);
  switcher.append(chip, menu);
  return switcher;
}

/** Hands a new list to the switcher on the bar: its chip, and its rows while open, show it. */
export function rebuildSwitcher(list, activeId) {
  const old = document.querySelector('#qv-wrap .qv-select-container');
  if (typeof old?._setPalettes === 'function') old._setPalettes(list, activeId);
}

/** Makes a palette of three greys, shows it, and opens the rename field for it. */
export async function createBlankPalette() {
  try {
    const state = await ensureState();
    const name = uniquePaletteName(`Palette ${state.list.length + 1}`, state.list.map((p) => p.name), 'counted');
    const palette = { id: newId(), name, isLocked: false, colors: blankPaletteColors(newId) };
    const list = [...state.list, palette];
    await saveOrThrow({ corvella_templates: list, corvella_active_template: palette.id });
    await refreshBar();
    toast(`Created "${name}"`);
    setTimeout(() => { renameActivePalette(); }, 100);
  } catch (error) {
    console.error('Error creating template:', error);
    toast(`Failed to create the palette: ${error?.message || 'Unknown error'}`);
  }
}

/** Deletes a palette (making the first remaining one active when it was); answers whether it was removed. */
export async function removePalette(id) {
  try {
    const state = await ensureState();
    const palette = state.list.find((p) => p.id === id);
    if (!palette) return false;
    const refusal = deletePaletteRefusal(Boolean(palette.isLocked), state.list.length);
    if (refusal) {
      toast(refusal);
      return false;
    }
    const list = state.list.filter((p) => p.id !== id);
    const data = { corvella_templates: list };
    if (state.aid === id) data.corvella_active_template = list[0].id;
    await saveOrThrow(data);
    await refreshBar();
    toast('Palette deleted');
    return true;
  } catch (error) {
    console.error('Error deleting palette:', error);
    toast(failedEditText('Failed to delete the palette', error));
    return false;
  }
}

/** Puts a text field in place of the chip; Enter or leaving it renames, Escape does not. */
export async function renameActivePalette() {
  try {
    const state = await ensureState();
    const palette = activePalette(state);
    if (!palette) return;
    const refusal = lockRefusal('renamePalette', Boolean(palette.isLocked));
    if (refusal) {
      toast(refusal);
      return;
    }
    const chip = document.querySelector('#qv-wrap .qv-select-display');
    if (!chip) return;
    const open = chip.parentElement.querySelector('input.qv-rename-input');
    if (open) {
      open.focus();
      return;
    }
    const field = makeElement('input', 'qv-rename-input qv-text-input');
    field.type = 'text';
    field.value = palette.name ?? '';
    field.autocomplete = 'off';
    field.setAttribute('data-1p-ignore', 'true');
    field.setAttribute('data-lpignore', 'true');
    field.setAttribute('data-form-type', 'other');
    field.setAttribute('aria-label', 'Palette name');
    field.style.width = `${Math.max(100, chip.getBoundingClientRect().width)}px`;
    field.style.borderColor = 'rgba(59,130,246,.5)';
    chip.before(field);
    chip.style.display = 'none';
    requestAnimationFrame(() => { field.focus(); field.select(); });
    let finished = false;
    const finish = async (save) => {
      if (finished) return;
      finished = true;
      if (save) {
        const text = field.value.trim();
        if (text && text !== palette.name) {
          try {
            const fresh = await ensureState();
            const list = withPaletteName(fresh.list, palette.id, text);
            if (list !== fresh.list) await saveOrThrow({ corvella_templates: list });
          } catch (error) {
            console.error('Error renaming template:', error);
            toast(failedEditText('Failed to rename the palette', error));
          }
        }
      }
      field.remove();
      chip.style.display = '';
      if (save) await refreshBar();
    };
    field.addEventListener('keydown', (event) => {
      event.stopPropagation();
      if (event.key === 'Enter') { event.preventDefault(); finish(true); }
      else if (event.key === 'Escape') { event.preventDefault(); finish(false); }
    });
    for (const type of ['click', 'mousedown', 'mouseup']) field.addEventListener(type, (event) => event.stopPropagation());
    field.addEventListener('blur', () => {
      setTimeout(() => { if (!finished && document.activeElement !== field) finish(true); }, 150);
    });
  } catch (error) {
    console.error('Error in rename:', error);
  }
}
