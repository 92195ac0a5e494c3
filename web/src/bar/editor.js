// The colour editor ("Edit color"): rename, recolour (hex, system picker, eyedropper, recent
// colours, shades), take the suggested role, lock, delete, preview as text, save.
import {
  generateColorName, generateTonalScale, normalizeHex, parseColorText, recentColorLabel,
} from '../colour/index.js';
import { hasSuggestedRole, isNamedForRole, suggestedRole } from '../check/index.js';
import { platformAdapter, isFailedRead } from '../platform/index.js';
import { refreshBar } from './bar.js';
import { eyedropperMissingText } from './bar-texts.js';
import { confirm } from './confirm.js';
import { setHoverLabel } from './hover-labels.js';
import { deleteColorRefusal, editorButtonStates, lockRefusal, validateColorEdit } from './locks.js';
import { closePopovers, fitPanel, makeDialog, popoverCloseButton, infoButton, revealInPanel } from './panels.js';
import {
  activePalette, barStore, dropState, ensureState, loadRecentColors, makeElement, withoutColor, saveOrThrow, failedEditText,
} from './state.js';
import { icon } from './icon.js';
import { buildTextPreview, isTextPreviewOpen, withTextPreviewOpen } from './text-preview.js';
import { currentThemeClass } from './theme.js';
import { toast } from './toast.js';

const paths = {
  lockClosed: [['rect', { x: '5', y: '11', width: '14', height: '10', rx: '2', fill: 'currentColor' }], ['path', { d: 'M8 11V7a4 4 0 0 1 8 0v4' }]],
  lockOpen: [['rect', { x: '5', y: '11', width: '14', height: '10', rx: '2' }], ['path', { d: 'M8 11V7a4 4 0 0 1 7.8-1.2' }]],
  pipette: [['path', { d: 'M15 4l5 5-2 2-5-5z' }], ['path', { d: 'M13 6L5 14v5h5l8-8' }]],
  bin: [['polyline', { points: '3 6 5 6 21 6' }], ['path', { d: 'M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6' }]],
  info: [['circle', { cx: '12', cy: '12', r: '9' }], ['line', { x1: '12', y1: '11', x2: '12', y2: '16' }], ['line', { x1: '12', y1: '8', x2: '12', y2: '8' }]],
};

/** Keeps the last two words of a sentence on one line. */
function keepLastWordsTogether(text) {
  const value = String(text ?? '');
  const at = value.lastIndexOf(' ');
  return at > 0 ? `${value.slice(0, at)}\u00a0${value.slice(at + 1)}` : value;
}

function label(text) {
  const el = makeElement('div', 'qv-input-label');
  el.textContent = text;
  return el;
}

function clearMark(swatch) {
  if (swatch && swatch.dataset.nocopy === '1') delete swatch.dataset.nocopy;
}

/** Builds or rebuilds the shade ladder of the editor for a colour. */
export function showShadeLadder(editor, hex, apply) {
  editor.querySelector('.qv-shade-ladder')?.remove();
  const tones = generateTonalScale(hex);
  if (tones.length === 0) return null;
  const ladder = makeElement('div', 'qv-shade-ladder');
  const header = makeElement('div', 'qv-shade-ladder-header');
  const title = makeElement('span', 'qv-variations-label');
  title.textContent = 'Shades';
  const info = infoButton({ buttonClass: 'qv-info-btn-green', content: 'Lighter and darker versions of this color. Click any shade to use it.' });
  header.append(title, info);
  const strip = makeElement('div', 'qv-shade-strip');
  for (const tone of tones) {
    const stop = makeElement('button', 'qv-shade-stop');
    stop.type = 'button';
    if (tone.isSource) stop.classList.add('qv-shade-source');
    stop.style.backgroundColor = tone.hex;
    setHoverLabel(stop, tone.hex);
    stop.addEventListener('click', (event) => { event.stopPropagation(); apply(tone.hex); });
    strip.appendChild(stop);
  }
  ladder.append(header, strip);
  const preview = editor.querySelector('.qv-text-preview-section');
  if (preview) preview.before(ladder);
  else editor.appendChild(ladder);
  // The editor's own refit (it watches its content) places it again beside the bar.
  return ladder;
}

/** Builds the "Recent" strip in the host; nothing when there are no recent colours. */
export async function addRecentStrip(host, apply) {
  const recent = await loadRecentColors();
  if (recent.length === 0 || !host.isConnected) return false;
  const strip = makeElement('div', 'qv-recent-strip');
  const title = makeElement('div', 'qv-recent-label');
  title.textContent = 'Recent';
  const row = makeElement('div', 'qv-recent-row');
  for (const hex of recent) {
    const button = makeElement('button', 'qv-recent-swatch');
    button.type = 'button';
    button.style.backgroundColor = hex;
    setHoverLabel(button, recentColorLabel(hex));
    button.setAttribute('aria-label', `Use ${hex}`);
    button.addEventListener('click', (event) => { event.stopPropagation(); apply(hex); });
    row.appendChild(button);
  }
  strip.append(title, row);
  host.replaceChildren(strip);
  return true;
}

async function readSettings() {
  try {
    const stored = await barStore.get(['corvella_settings']);
    if (isFailedRead(stored)) return { ok: false, settings: {} };
    const value = stored.corvella_settings;
    return { ok: true, settings: value && typeof value === 'object' && !Array.isArray(value) ? value : {} };
  } catch {
    return { ok: false, settings: {} };
  }
}

/** Stores the preview's open state into the settings as they are now, changing nothing else. */
export async function storeTextPreviewOpen(open) {
  const { ok, settings } = await readSettings();
  if (!ok) return false;
  if (isTextPreviewOpen(settings) === Boolean(open) && typeof settings.textPreviewOpen === 'boolean') return true;
  try {
    return await barStore.set({ corvella_settings: withTextPreviewOpen(settings, open) });
  } catch {
    return false;
  }
}

/** Opens the editor on a swatch of the bar or the overflow panel. */
/** Why an edit was not saved: its colour or its palette went away meanwhile. */
export function goneText(paletteKept) {
  return paletteKept
    ? "This color was removed elsewhere, so your edit wasn't saved"
    : "This color's palette was deleted, so your edit wasn't saved";
}

export async function openColorEditor(swatch) {
  if (!swatch) return null;
  closePopovers();
  swatch.dataset.nocopy = '1';
  const state = await ensureState();
  const palette = activePalette(state);
  const original = (palette?.colors || []).find((c) => c.id === swatch.dataset.colorId);
  if (!palette || !original || !swatch.isConnected) {
    clearMark(swatch);
    return null;
  }
  const paletteColors = palette.colors.slice();
  const paletteLocked = Boolean(palette.isLocked);
  // The editor edits the colour of the palette it opened on, even when another palette is
  // switched to meanwhile (a link added, a switch elsewhere).
  const ownPalette = (fresh) => fresh.list.find((p) => p.id === palette.id) || null;
  let colorLocked = Boolean(original.isLocked);
  let autoNamed = Boolean(original.isAutoNamed);
  let role = suggestedRole(original.id, original.hex, paletteColors);
  let refusalKey = null;
  let recentSettled = false;
  const { settings } = await readSettings();
  const readOnly = () => paletteLocked || colorLocked;

  const editor = makeElement('div', 'qv-pop');
  editor._associatedSwatch = swatch;
  const close = () => {
    editor.remove();
  };

  // Header
  const header = makeElement('div', 'qv-pop-header');
  const title = makeElement('div', 'qv-pop-title');
  title.textContent = 'Edit color';
  const lockToggle = makeElement('button', 'qv-lock-toggle');
  lockToggle.type = 'button';
  const closeButton = popoverCloseButton((event) => { event.stopPropagation(); close(); });
  closeButton.setAttribute('aria-label', 'Close');
  header.append(title, lockToggle, closeButton);
  editor.appendChild(header);

  if (paletteLocked) {
    const notice = makeElement('div', 'qv-editor-locked-notice');
    notice.appendChild(icon(paths.lockClosed, 10));
    const text = makeElement('span');
    text.textContent = lockRefusal('editColor', true, colorLocked);
    notice.appendChild(text);
    editor.appendChild(notice);
  }

  editor.appendChild(label('Name'));
  const nameBox = makeElement('div', 'qv-input-container');
  const nameInput = makeElement('input', 'qv-text-input');
  nameInput.type = 'text';
  nameInput.id = 'qv-name';
  nameInput.placeholder = 'Color name';
  nameInput.value = original.name ?? '';
  nameInput.setAttribute('data-qv-initial-focus', '');
  nameInput.setAttribute('aria-label', 'Color name');
  nameBox.appendChild(nameInput);
  editor.appendChild(nameBox);

  const roleRow = makeElement('div', 'qv-role-suggestion');
  const roleLabel = makeElement('span', 'qv-role-suggestion-label');
  roleLabel.textContent = 'Suggested role';
  const roleChip = makeElement('button', 'qv-role-chip');
  roleChip.type = 'button';
  roleRow.append(roleLabel, roleChip);
  editor.appendChild(roleRow);

  editor.appendChild(label('Hex code'));
  const row = makeElement('div', 'row');
  const preview = makeElement('div', 'preview');
  preview.id = 'qv-prev';
  preview.style.backgroundColor = original.hex;
  const colorInput = makeElement('input');
  colorInput.type = 'color';
  colorInput.id = 'qv-col';
  colorInput.value = (normalizeHex(original.hex) || '#000000').toLowerCase();
  colorInput.setAttribute('aria-label', 'Color picker');
  preview.appendChild(colorInput);
  const hexInput = makeElement('input', 'qv-text-input qv-hex-input');
  hexInput.type = 'text';
  hexInput.id = 'qv-hex';
  hexInput.value = original.hex ?? '';
  hexInput.setAttribute('aria-label', 'Hex code');
  const dropper = makeElement('button', 'iconbtn');
  dropper.type = 'button';
  dropper.id = 'qv-eyedropper';
  dropper.appendChild(icon(paths.pipette, 14));
  setHoverLabel(dropper, 'Pick color from screen');
  row.append(preview, hexInput, dropper);
  editor.appendChild(row);

  const recentHost = makeElement('div', 'qv-recent-host');
  editor.appendChild(recentHost);

  const actions = makeElement('div', 'qv-pop-actions');
  const deleteButton = makeElement('button', 'qv-action-delete');
  deleteButton.type = 'button';
  deleteButton.id = 'qv-delete-swatch';
  const bin = icon(paths.bin, 12);
  const deleteText = makeElement('span');
  deleteText.textContent = 'Delete';
  deleteButton.append(bin, deleteText);
  const spacer = makeElement('div', 'qv-actions-spacer');
  const cancelButton = makeElement('button', 'qv-action-cancel');
  cancelButton.type = 'button';
  cancelButton.id = 'qv-cancel-swatch';
  cancelButton.textContent = 'Cancel';
  const saveButton = makeElement('button', 'qv-action-save');
  saveButton.type = 'button';
  saveButton.id = 'qv-apply';
  saveButton.textContent = 'Save';
  actions.append(deleteButton, spacer, cancelButton, saveButton);

  const refusalLine = makeElement('div', 'qv-action-refusal');
  refusalLine.setAttribute('role', 'alert');
  refusalLine.style.display = 'none';
  const refusalText = makeElement('span', 'qv-action-refusal-text');
  refusalLine.append(icon(paths.info, 12), refusalText);
  const arrow = makeElement('div', 'qv-panel-arrow');

  const refit = () => { if (editor.isConnected) fitPanel(editor, 12); requestAnimationFrame(() => { if (editor.style.overflowY === 'auto') editor.querySelector('.qv-panel-arrow')?.remove(); }); };
  // The field a refusal is about is marked, and the refusal line sits next to what it is about:
  // under the name field, under the hex row, or (Delete's) just above the action row. It is
  // then scrolled into view inside the editor, clear of the action row stuck at its bottom.
  const refusedField = (key) => (key === 'hex' ? hexInput : key === 'name' ? nameInput : null);
  const placeRefusal = (key) => {
    if (key === 'name') nameBox.after(refusalLine);
    else if (key === 'hex') row.after(refusalLine);
    else actions.before(refusalLine);
  };
  const showRefusal = (key, text) => {
    refusedField(refusalKey)?.removeAttribute('aria-invalid');
    refusalKey = key;
    refusalText.textContent = keepLastWordsTogether(text);
    placeRefusal(key);
    refusalLine.style.display = '';
    refusedField(key)?.setAttribute('aria-invalid', 'true');
    refit();
    requestAnimationFrame(() => { if (refusalLine.isConnected) revealInPanel(editor, refusalLine); });
  };
  const hideRefusal = (key) => {
    if (refusalKey === null || (key && refusalKey !== key)) return;
    refusedField(refusalKey)?.removeAttribute('aria-invalid');
    refusalKey = null;
    refusalLine.style.display = 'none';
    refit();
  };

  function paintRoleSuggestion() {
    if (readOnly() || !hasSuggestedRole(role)) {
      roleRow.style.display = 'none';
      return;
    }
    roleRow.style.display = '';
    const typed = nameInput.value.trim();
    const current = isNamedForRole(role, typed);
    roleRow.classList.toggle('qv-role-current', current);
    roleChip.disabled = current;
    roleChip.textContent = current ? typed : role;
    const text = current ? 'This color is already named for its role' : `Use ${role} as this color's name`;
    setHoverLabel(roleChip, text);
    roleChip.setAttribute('aria-label', text);
  }
  const updateRole = () => {
    const next = suggestedRole(original.id, hexInput.value, paletteColors);
    if (next) role = next;
    paintRoleSuggestion();
  };

  const paintLock = () => {
    lockToggle.replaceChildren(icon(colorLocked ? paths.lockClosed : paths.lockOpen, 14));
    lockToggle.classList.toggle('active', colorLocked);
    setHoverLabel(lockToggle, colorLocked ? 'Locked' : 'Lock');
    lockToggle.setAttribute('aria-label', colorLocked ? 'Locked' : 'Lock');
    lockToggle.disabled = paletteLocked;
  };

  let textPreview = null;
  function applyReadOnly() {
    const locked = readOnly();
    for (const el of [nameInput, hexInput, colorInput, dropper]) el.disabled = locked;
    const states = editorButtonStates(paletteLocked, colorLocked);
    deleteButton.disabled = states.deleteDisabled;
    saveButton.disabled = states.saveDisabled;
    cancelButton.disabled = states.cancelDisabled;
    deleteButton.setAttribute('aria-disabled', String(states.deleteDisabled));
    saveButton.setAttribute('aria-disabled', String(states.saveDisabled));
    cancelButton.setAttribute('aria-disabled', String(states.cancelDisabled));
    editor.classList.toggle('qv-pop-readonly', locked);
    preview.style.cursor = locked ? 'default' : 'pointer';
    setHoverLabel(preview, locked ? '' : 'Click to open color picker');
    paintRoleSuggestion();
    if (locked) {
      recentHost.replaceChildren();
      if (!recentSettled) { recentSettled = true; refit(); }
    } else if (!recentHost.firstChild) {
      addRecentStrip(recentHost, (hex) => {
        apply(hex);
        showShadeLadder(editor, hex, apply);
        refit();
      }).finally(() => { recentSettled = true; refit(); });
    }
    textPreview?._refresh?.();
  }

  const followName = (hex) => {
    if (autoNamed) nameInput.value = generateColorName(hex);
  };
  function apply(hex) {
    if (readOnly()) return;
    const value = normalizeHex(hex) || hex;
    hexInput.value = value;
    colorInput.value = value.toLowerCase();
    preview.style.backgroundColor = value;
    followName(value);
    hexInput.dispatchEvent(new Event('input', { bubbles: true }));
  }

  hexInput.addEventListener('input', () => {
    const hex = normalizeHex(hexInput.value);
    if (hex) {
      followName(hex);
      preview.style.backgroundColor = hex;
      colorInput.value = hex.toLowerCase();
    }
    updateRole();
    hideRefusal('hex');
  });
  hexInput.addEventListener('paste', (event) => {
    const text = event.clipboardData?.getData('text') ?? '';
    const parsed = parseColorText(text);
    if (parsed && parsed !== normalizeHex(text)) {
      event.preventDefault();
      hexInput.value = parsed;
      hexInput.dispatchEvent(new Event('input', { bubbles: true }));
    }
  });
  let ladderTimer = 0;
  colorInput.addEventListener('input', () => {
    const hex = colorInput.value.toUpperCase();
    hexInput.value = hex;
    preview.style.backgroundColor = hex;
    followName(hex);
    hexInput.dispatchEvent(new Event('input', { bubbles: true }));
    clearTimeout(ladderTimer);
    ladderTimer = setTimeout(() => showShadeLadder(editor, hex, apply), 150);
  });
  nameInput.addEventListener('input', () => {
    autoNamed = false;
    paintRoleSuggestion();
    hideRefusal('name');
  });
  nameInput.addEventListener('focus', () => nameInput.select());
  roleChip.addEventListener('click', (event) => {
    event.stopPropagation();
    if (roleChip.disabled) return;
    nameInput.value = roleChip.textContent;
    autoNamed = false;
    paintRoleSuggestion();
    hideRefusal('name');
  });
  dropper.addEventListener('click', async (event) => {
    event.stopPropagation();
    if (!platformAdapter.eyedropper.available) {
      toast(eyedropperMissingText(platformAdapter.caps.eyedropperScope));
      return;
    }
    try {
      const picked = await platformAdapter.eyedropper.pick();
      const hex = String(picked?.sRGBHex || '').toUpperCase();
      if (!normalizeHex(hex) || readOnly()) return;
      apply(hex);
      showShadeLadder(editor, normalizeHex(hex), apply);
    } catch (error) {
      if (error?.name !== 'AbortError') console.error('EyeDropper error:', error);
    }
  });

  lockToggle.addEventListener('click', async (event) => {
    event.stopPropagation();
    if (paletteLocked) return;
    colorLocked = !colorLocked;
    paintLock();
    applyReadOnly();
    hideRefusal('delete');
    try {
      dropState();
      const fresh = await ensureState();
      const target = ownPalette(fresh);
      const colour = target?.colors?.find((c) => c.id === original.id);
      if (!target || !colour) return;
      const list = fresh.list.map((p) => (p.id === target.id
        ? { ...p, colors: p.colors.map((c) => (c.id === original.id ? { ...c, isLocked: colorLocked } : c)) } : p));
      await saveOrThrow({ corvella_templates: list });
      dropState();
      await refreshBar();
    } catch (error) {
      console.error('Error updating lock:', error);
      toast(failedEditText('Failed to update lock', error));
    }
  });

  async function save() {
    if (readOnly()) return;
    try {
      // Read the store again, so a change made meanwhile elsewhere is kept.
      dropState();
      const fresh = await ensureState();
      const target = ownPalette(fresh);
      const refusal = validateColorEdit(nameInput.value, hexInput.value);
      if (refusal) {
        showRefusal(nameInput.value.trim() === '' ? 'name' : 'hex', refusal);
        return;
      }
      hideRefusal();
      if (!target?.colors?.some((c) => c.id === original.id)) {
        close();
        toast(goneText(Boolean(target)));
        await refreshBar();
        return;
      }
      const hex = normalizeHex(hexInput.value.trim());
      const list = fresh.list.map((p) => (p.id === target.id ? {
        ...p,
        colors: p.colors.map((c) => (c.id === original.id
          ? { ...c, hex, name: nameInput.value.trim(), isAutoNamed: autoNamed, isLocked: colorLocked } : c)),
      } : p));
      await saveOrThrow({ corvella_templates: list });
      close();
      await refreshBar();
    } catch (error) {
      console.error('Error updating swatch:', error);
      toast(failedEditText('Failed to update swatch', error));
    }
  }

  async function remove() {
    try {
      dropState();
      const fresh = await ensureState();
      const target = ownPalette(fresh);
      if (!target) return;
      const refusal = deleteColorRefusal(paletteLocked, colorLocked, (target.colors || []).length);
      if (refusal) {
        showRefusal('delete', refusal);
        return;
      }
      const name = original.name;
      close();
      const yes = await confirm({
        title: 'Delete color?', message: `Delete "${name}"? This can't be undone.`, confirmText: 'Delete', cancelText: 'Cancel', danger: true,
      });
      if (!yes) {
        const again = swatch.isConnected ? swatch : document.querySelector(`.qv-swatch[data-color-id="${CSS.escape(original.id)}"]`);
        if (again) openColorEditor(again);
        return;
      }
      dropState();
      const latest = await ensureState();
      const shown = ownPalette(latest);
      if (!shown) return;
      const list = withoutColor(latest.list, shown.id, original.id);
      if (list === latest.list) return;
      // A colour that started a group takes its mark along: the rest of its group joins the one before.
      await saveOrThrow({ corvella_templates: list });
      await refreshBar();
      toast(`Removed ${name}`);
    } catch (error) {
      console.error('Error deleting swatch:', error);
      toast(failedEditText('Failed to delete swatch', error));
    }
  }

  saveButton.addEventListener('click', (event) => { event.stopPropagation(); save(); });
  deleteButton.addEventListener('click', (event) => { event.stopPropagation(); remove(); });
  cancelButton.addEventListener('click', (event) => { event.stopPropagation(); close(); });
  for (const input of [nameInput, hexInput]) {
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') { event.preventDefault(); save(); }
      else if (event.key === 'Escape') { event.preventDefault(); event.stopPropagation(); close(); }
    });
  }

  // The text preview, the refusal line (moved next to what it is about when shown), the actions
  // and the pointer.
  textPreview = buildTextPreview(
    normalizeHex(original.hex) || original.hex, paletteColors, original.id, hexInput, colorInput, isTextPreviewOpen(settings),
    (open) => { storeTextPreviewOpen(open); }, () => !readOnly(),
  );
  textPreview.addEventListener('click', () => refit());
  editor.append(textPreview, refusalLine, actions, arrow);

  paintLock();
  applyReadOnly();

  const theme = currentThemeClass();
  if (theme) editor.classList.add(theme);
  document.documentElement.appendChild(editor);
  makeDialog(editor, { name: `Edit color: ${original.name}`, opener: swatch });
  editor._dismiss = close;
  const box = swatch.getBoundingClientRect();
  const left = Math.max(12, box.left);
  editor.style.position = 'fixed';
  editor.style.zIndex = '2147483647';
  editor.style.overflow = 'visible';
  editor.style.left = `${left}px`;
  editor.style.top = `${box.bottom + 8}px`;
  arrow.style.left = `${box.left + box.width / 2 - left - 6}px`;
  requestAnimationFrame(() => editor.classList.add('show'));
  for (const type of ['click', 'mousedown', 'mouseup', 'mousemove', 'mouseenter', 'mouseleave']) {
    editor.addEventListener(type, (event) => event.stopPropagation());
  }
  showShadeLadder(editor, normalizeHex(original.hex) || original.hex, apply);
  // Placed like every panel of the bar: below it when it fits there, else above; never over it.
  refit();

  // The swatch's no-copy mark lasts exactly as long as the editor is in the document.
  const watcher = new MutationObserver(() => {
    if (editor.isConnected) return;
    watcher.disconnect();
    clearTimeout(ladderTimer);
    clearMark(swatch);
  });
  watcher.observe(document.documentElement, { childList: true });
  return editor;
}
