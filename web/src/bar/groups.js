// Colour groups as runs of consecutive colours: the first colour of a group carries its name.
// Pure operations shared by the swatch row, the overflow panel and the groups editor.
import { cutText } from './cut-text.js';

export const groupNameMaxLength = 40;

export const barLayout = Object.freeze({
  visibleSwatches: 6,
  landsInOverflow: (index) => index >= 6,
  overflowColumns: (n) => Math.min(6, Math.max(2, Math.floor(Number(n) || 0))),
});

/** A typed group name cut to 40 UTF-16 units, never ending on half a surrogate pair. */
export function cutGroupName(text) {
  return cutText(text, groupNameMaxLength);
}

/** The runs of a colour list: the ungrouped first run, then one run per group start. */
export function splitIntoGroups(colors) {
  const runs = [{ name: '', ids: [] }];
  for (const color of colors || []) {
    if (!color) continue;
    if (color.dividerBefore === true) runs.push({ name: typeof color.dividerLabel === 'string' ? color.dividerLabel : '', ids: [] });
    runs[runs.length - 1].ids.push(color.id);
  }
  return runs;
}

/** The colours laid out run by run, with the group marks the runs give. */
export function applyGroups(runs, colors) {
  const list = (colors || []).filter(Boolean);
  const byId = new Map(list.map((c) => [c.id, c]));
  const held = new Set();
  let working = (runs || []).map((run) => ({
    name: typeof run?.name === 'string' ? run.name : '',
    ids: (run?.ids || []).filter((id) => {
      if (!byId.has(id) || held.has(id)) return false;
      held.add(id);
      return true;
    }),
  }));
  if (working.length === 0) working = [{ name: '', ids: [] }];
  for (const color of list) if (!held.has(color.id)) working[0].ids.push(color.id);
  working = working.filter((run, index) => index === 0 || run.ids.length > 0);
  const out = [];
  working.forEach((run, runIndex) => {
    run.ids.forEach((id, position) => {
      const starts = position === 0 && (runIndex > 0 || run.name !== '');
      out.push({ ...byId.get(id), dividerBefore: starts, dividerLabel: starts ? run.name : '' });
    });
  });
  return out;
}

/** Where a new colour goes: before the first colour that starts a group, else at the end. */
export function firstDividerIndex(colors) {
  const list = colors || [];
  const index = list.findIndex((c) => c && c.dividerBefore === true);
  return index < 0 ? list.length : index;
}

/** The runs with `colorId` moved into run `runIndex`, before `beforeId` when it is there. */
export function moveIntoGroup(colorId, runIndex, beforeId, runs) {
  const source = runs || [];
  if (beforeId === colorId && source[runIndex]?.ids.includes(colorId)) {
    return source.map((run) => ({ name: run.name, ids: [...run.ids] }));
  }
  const copy = source.map((run) => ({ name: run.name, ids: run.ids.filter((id) => id !== colorId) }));
  if (!Number.isInteger(runIndex) || runIndex < 0 || runIndex >= copy.length) return copy;
  const ids = copy[runIndex].ids;
  const at = beforeId == null ? -1 : ids.indexOf(beforeId);
  if (at >= 0) ids.splice(at, 0, colorId);
  else ids.push(colorId);
  return copy;
}

/** The runs without run `runIndex`; its colours join the end of the first run. */
export function removeGroup(runIndex, runs) {
  const source = runs || [];
  if (!Number.isInteger(runIndex) || runIndex <= 0 || runIndex >= source.length) return source;
  const copy = source.map((run) => ({ name: run.name, ids: [...run.ids] }));
  const [removed] = copy.splice(runIndex, 1);
  copy[0].ids.push(...removed.ids);
  return copy;
}

/** The overflow panel's sections: one per run holding colours beyond the visible ones. */
export function overflowSections(colors, visible = barLayout.visibleSwatches) {
  const list = (colors || []).filter(Boolean);
  const hidden = new Set(list.slice(visible).map((c) => c.id));
  if (hidden.size === 0) return [];
  const runs = splitIntoGroups(list);
  const grouped = runs.length > 1;
  const sections = [];
  runs.forEach((run, index) => {
    const ids = run.ids.filter((id) => hidden.has(id));
    if (ids.length === 0) return;
    let title;
    if (run.name) title = run.name;
    else if (index === 0) title = grouped ? 'Not in a group' : '';
    else title = 'Unnamed group';
    const isGroup = index > 0 || run.name !== '';
    if (isGroup && ids.length < run.ids.length) title += ' \u2014 continued';
    sections.push({ title, ids, allIDs: [...run.ids] });
  });
  return sections;
}

/** The run holding the colour, or null. */
export function groupOfColor(colorId, colors) {
  return splitIntoGroups(colors).find((run) => run.ids.includes(colorId)) || null;
}
