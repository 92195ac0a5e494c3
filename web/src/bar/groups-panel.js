// The groups editor: one row per group; colours are dragged between rows (the web view's own
// drag and drop, the colour id as "text/plain"), groups are made, named and removed.
import { colorNameHexLabel } from '../colour/index.js';
import { lockRefusal } from './locks.js';
import { makeElement } from './state.js';
import { icon } from './icon.js';
import {
  applyGroups, cutGroupName, groupNameMaxLength, moveIntoGroup, removeGroup, splitIntoGroups,
} from './groups.js';

const LOCKED = 'Unlock this palette to change groups';
const ENTERING_MS = 240;
const paths = {
  pencil: [['path', { d: 'M4 20h4L19 9l-4-4L4 16v4z' }]],
  x: [['line', { x1: '18', y1: '6', x2: '6', y2: '18' }], ['line', { x1: '6', y1: '6', x2: '18', y2: '18' }]],
};

let groupsHost = null;
let groupsEditorState = null;

export function setGroupsHost(host) { groupsHost = host; }
export function getGroupsEditorState() { return groupsEditorState; }

/** The editor's group count: runs after the first, plus a pending new group. */
export function groupCount(runs, pending) {
  return Math.max(0, (runs?.length || 0) - 1) + (pending !== null && pending !== undefined ? 1 : 0);
}

export function groupsSubtitle(count) {
  const head = count === 0 ? 'No groups yet' : count === 1 ? '1 group' : `${count} groups`;
  return `${head} \u00b7 the bar draws a line where each one starts`;
}

export async function openGroupsPanel(anchorBtn) {
  if (groupsEditorState) {
    closeGroupsPanel();
    return;
  }
  groupsHost.closePopovers();
  const { template } = await groupsHost.getActive();
  if (!template) return;
  const colors = Array.isArray(template.colors) ? template.colors : [];
  const panel = makeElement('div', 'qv-groups-panel qv-groups-entering');
  panel.id = 'qv-groups-panel';
  groupsEditorState = {
    anchorBtn, colors, locked: Boolean(template.isLocked), runs: splitIntoGroups(colors), pendingName: null, hoveringRun: null, panel, cleanup: null,
  };
  panel._dismiss = closeGroupsPanel;
  renderGroupsPanel();
  groupsHost.finishFeaturePanel(panel, anchorBtn, { name: 'Groups' });
  const state = groupsEditorState;
  setTimeout(() => panel.classList.remove('qv-groups-entering'), ENTERING_MS);
  setTimeout(() => {
    if (groupsEditorState !== state) return;
    const press = (event) => {
      if (panel.contains(event.target) || event.target?.closest?.('.qv-groups-btn')) return;
      closeGroupsPanel();
    };
    document.addEventListener('mousedown', press, true);
    state.cleanup = () => document.removeEventListener('mousedown', press, true);
  }, 0);
}

export function closeGroupsPanel() {
  const state = groupsEditorState;
  if (!state) return;
  groupsEditorState = null;
  state.cleanup?.();
  state.panel.remove();
}

function refuseIfLocked() {
  if (!groupsEditorState.locked) return false;
  groupsHost.toast(LOCKED);
  return true;
}

export async function commitGroups() {
  const state = groupsEditorState;
  if (!state) return;
  if (state.locked) {
    groupsHost.toast(LOCKED);
    renderGroupsPanel();
    return;
  }
  state.hoveringRun = null;
  state.colors = applyGroups(state.runs, state.colors);
  state.runs = splitIntoGroups(state.colors);
  renderGroupsPanel();
  await groupsHost.saveColors(state.colors);
}

export async function refreshGroupsPanel() {
  const state = groupsEditorState;
  if (!state) return;
  const { template } = await groupsHost.getActive();
  if (groupsEditorState !== state) return;
  if (!template) { closeGroupsPanel(); return; }
  state.colors = Array.isArray(template.colors) ? template.colors : [];
  state.locked = Boolean(template.isLocked);
  state.runs = splitIntoGroups(state.colors);
  renderGroupsPanel();
}

function refuseGroupMove(colorId) {
  const color = groupsEditorState.colors.find((c) => c.id === colorId);
  return lockRefusal('moveColor', groupsEditorState.locked, Boolean(color?.isLocked));
}

function droppedId(event) {
  const id = event.dataTransfer?.getData('text/plain');
  if (!id || !groupsEditorState.colors.some((c) => c.id === id)) return null;
  const refusal = refuseGroupMove(id);
  if (refusal) {
    groupsHost.toast(refusal);
    return null;
  }
  return id;
}

function swatchFor(color) {
  const swatch = makeElement('div', 'qv-groups-swatch');
  swatch.style.backgroundColor = color.hex;
  swatch.dataset.colorId = color.id;
  swatch.draggable = true;
  groupsHost.setHoverLabel(swatch, colorNameHexLabel(color.name, color.hex));
  swatch.addEventListener('dragstart', (event) => {
    const refusal = refuseGroupMove(color.id);
    if (refusal) {
      event.preventDefault();
      groupsHost.toast(refusal);
      return;
    }
    event.dataTransfer.setData('text/plain', color.id);
    event.dataTransfer.effectAllowed = 'move';
  });
  return swatch;
}

function cellFor(runIndex, ids, hint) {
  const state = groupsEditorState;
  const cell = makeElement('div', 'qv-groups-cell');
  const byId = new Map(state.colors.map((c) => [c.id, c]));
  const present = ids.filter((id) => byId.has(id));
  if (present.length === 0) {
    const note = makeElement('div', 'qv-groups-hint');
    note.textContent = hint;
    cell.appendChild(note);
  } else {
    const grid = makeElement('div', 'qv-groups-grid');
    for (const id of present) {
      const swatch = swatchFor(byId.get(id));
      swatch.addEventListener('dragover', (event) => event.preventDefault());
      swatch.addEventListener('drop', (event) => {
        event.preventDefault();
        event.stopPropagation();
        const moved = droppedId(event);
        if (!moved) { cell.classList.remove('qv-groups-over'); return; }
        state.runs = moveIntoGroup(moved, runIndex, id, state.runs);
        commitGroups();
      });
      grid.appendChild(swatch);
    }
    cell.appendChild(grid);
  }
  cell.addEventListener('dragover', (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'move';
    if (state.hoveringRun !== runIndex) {
      state.panel.querySelector('.qv-groups-over')?.classList.remove('qv-groups-over');
      state.hoveringRun = runIndex;
    }
    cell.classList.add('qv-groups-over');
  });
  cell.addEventListener('dragleave', (event) => {
    if (cell.contains(event.relatedTarget)) return;
    cell.classList.remove('qv-groups-over');
    if (state.hoveringRun === runIndex) state.hoveringRun = null;
  });
  cell.addEventListener('drop', (event) => {
    event.preventDefault();
    cell.classList.remove('qv-groups-over');
    const moved = droppedId(event);
    if (!moved) return;
    state.runs = moveIntoGroup(moved, runIndex, null, state.runs);
    commitGroups();
  });
  return cell;
}

function xButton(label, onClick) {
  const button = makeElement('button', 'qv-groups-x');
  button.type = 'button';
  button.appendChild(icon(paths.x, 9));
  groupsHost.setHoverLabel(button, label);
  if (groupsEditorState.locked) button.classList.add('qv-groups-x-refused');
  button.addEventListener('click', (event) => { event.stopPropagation(); onClick(); });
  return button;
}

function nameButton(runIndex) {
  const state = groupsEditorState;
  const run = state.runs[runIndex];
  const holder = makeElement('div', 'qv-groups-name');
  const button = makeElement('button', 'qv-groups-name-button');
  button.type = 'button';
  const text = makeElement('span', 'qv-groups-name-text');
  text.textContent = run.name || 'Unnamed';
  if (!run.name) button.classList.add('qv-groups-name-empty');
  const pencil = makeElement('span', 'qv-groups-pencil');
  pencil.appendChild(icon(paths.pencil, 9));
  button.append(text, pencil);
  groupsHost.setHoverLabel(button, 'Rename this group');
  button.setAttribute('aria-label', run.name ? `${run.name}. Rename` : 'Unnamed group. Rename');
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    if (refuseIfLocked()) return;
    const field = makeElement('input', 'qv-groups-name-input');
    field.type = 'text';
    field.value = run.name;
    field.placeholder = 'Name this group';
    field.maxLength = groupNameMaxLength;
    field.setAttribute('aria-label', 'Group name');
    holder.replaceChildren(field);
    field.focus();
    field.select();
    let done = false;
    const finish = (saving) => {
      if (done) return;
      done = true;
      const name = cutGroupName(field.value.trim());
      if (saving && name !== run.name && groupsEditorState === state) {
        state.runs = state.runs.map((r, i) => (i === runIndex ? { ...r, name } : r));
        commitGroups();
      } else if (groupsEditorState === state) renderGroupsPanel();
    };
    field.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') { e.preventDefault(); finish(true); }
      else if (e.key === 'Escape') { e.preventDefault(); finish(false); }
    });
    field.addEventListener('input', () => {
      const cut = cutGroupName(field.value);
      if (cut !== field.value) field.value = cut;
    });
    field.addEventListener('blur', () => finish(true));
  });
  holder.appendChild(button);
  return holder;
}

export function renderGroupsPanel() {
  const state = groupsEditorState;
  if (!state) return;
  const { panel } = state;
  const count = groupCount(state.runs, state.pendingName);
  const body = makeElement('div', 'qv-groups-body');
  const head = makeElement('div', 'qv-groups-head');
  const title = makeElement('div', 'qv-groups-title');
  title.textContent = 'Groups';
  const subtitle = makeElement('div', 'qv-groups-subtitle');
  subtitle.textContent = groupsSubtitle(count);
  head.append(title, subtitle);

  const list = makeElement('div', 'qv-groups-list');
  list.style.maxHeight = `${Math.max(160, Math.round(window.innerHeight * 0.62) - 120)}px`;
  state.runs.forEach((run, index) => {
    if (index > 0) list.appendChild(makeElement('div', 'qv-groups-sep'));
    const row = makeElement('div', 'qv-groups-row');
    if (index === 0) {
      const name = makeElement('div', 'qv-groups-name qv-groups-name-plain');
      name.textContent = count === 0 ? 'All colors' : 'Not in a group';
      row.append(name, cellFor(0, run.ids, 'Every color is in a group. Drag one here to take it out.'), makeElement('div', 'qv-groups-x-gap'));
    } else {
      row.append(nameButton(index), cellFor(index, run.ids, 'Drag colors here'), xButton('Remove group \u2014 its colors move to Not in a group', () => {
        if (refuseIfLocked()) return;
        state.runs = removeGroup(index, state.runs);
        commitGroups();
      }));
      row.lastChild.setAttribute('aria-label', `Remove group ${run.name || 'Unnamed'}`);
    }
    list.appendChild(row);
  });
  if (state.pendingName !== null) {
    list.appendChild(makeElement('div', 'qv-groups-sep'));
    const row = makeElement('div', 'qv-groups-row qv-groups-pending');
    const holder = makeElement('div', 'qv-groups-name');
    const field = makeElement('input', 'qv-groups-name-input');
    field.type = 'text';
    field.placeholder = 'Name this group';
    field.maxLength = groupNameMaxLength;
    field.value = state.pendingName;
    field.setAttribute('aria-label', 'Name this group');
    field.setAttribute('data-qv-autofocus', '');
    field.addEventListener('keydown', (e) => { e.stopPropagation(); if (e.key === 'Enter') e.preventDefault(); });
    field.addEventListener('input', () => {
      const cut = cutGroupName(field.value);
      if (cut !== field.value) field.value = cut;
      state.pendingName = cut;
    });
    holder.appendChild(field);
    const cell = makeElement('div', 'qv-groups-cell');
    const hint = makeElement('div', 'qv-groups-hint');
    hint.textContent = 'Drag a color here';
    cell.appendChild(hint);
    cell.addEventListener('dragover', (event) => { event.preventDefault(); cell.classList.add('qv-groups-over'); });
    cell.addEventListener('dragleave', (event) => { if (!cell.contains(event.relatedTarget)) cell.classList.remove('qv-groups-over'); });
    cell.addEventListener('drop', (event) => {
      event.preventDefault();
      cell.classList.remove('qv-groups-over');
      const moved = droppedId(event);
      if (!moved) return;
      const runs = [...state.runs, { name: cutGroupName(String(state.pendingName || '').trim()), ids: [] }];
      state.runs = moveIntoGroup(moved, runs.length - 1, null, runs);
      state.pendingName = null;
      commitGroups();
    });
    const cancel = xButton('Cancel this group', () => {
      if (refuseIfLocked()) return;
      state.pendingName = null;
      renderGroupsPanel();
    });
    cancel.setAttribute('aria-label', 'Cancel this group');
    row.append(holder, cell, cancel);
    list.appendChild(row);
  }
  if (count === 0) {
    const empty = makeElement('div', 'qv-groups-empty');
    empty.textContent = 'Make a group, then drag colors into it.';
    list.appendChild(empty);
  }

  const foot = makeElement('div', 'qv-groups-foot');
  const add = makeElement('button', 'qv-groups-new');
  add.type = 'button';
  add.textContent = 'New group';
  add.disabled = state.pendingName !== null || state.locked;
  add.addEventListener('click', (event) => {
    event.stopPropagation();
    state.pendingName = '';
    renderGroupsPanel();
  });
  const done = makeElement('button', 'qv-groups-done');
  done.type = 'button';
  done.textContent = 'Done';
  done.addEventListener('click', (event) => { event.stopPropagation(); closeGroupsPanel(); });
  foot.append(add, done);
  body.append(head, list, foot);
  panel.replaceChildren(body);
  if (panel.isConnected) {
    const target = panel.querySelector('[data-qv-autofocus]');
    if (target) { target.focus(); target.select(); }
  }
}
