// The Check button and the check panel: verdict, problem rows with fixes and receipts, and the Details level.
import { contrastRatio, simulateVision, getVisionMode, harmonyLabel, harmonyNotes } from '../colour/index.js';
import {
  checkThresholds, countPaletteIssues, noDarkColorNotes, accentNotes, textColors, backgroundColors, hexOf,
} from './rules.js';
import {
  findIssuesWithFixes, applyIssueFix, fixTargetId, fixCostText, issueSubline, lookDifferentText,
  moveReceiptText, fixButtonLabel, formatRatio,
} from './fixes.js';
import { nameColorsByRole } from './roles.js';
import { checkIcon, checkButtonIcon } from './icons.js';

export const CHECK_PANEL_ID = 'qv-check-panel';
export const FIRST_LEVEL_ROWS = 3;
export const UNDO_SETTLE_MS = 500;
const SETTLE_REDRAW_DELAY_MS = 20;
const GREEN = '#5CAD6B';
const AMBER = '#D4A24C';
const VISION_ROWS = ['normal', 'deuteranopia', 'protanopia', 'tritanopia'];
const RENAME_HINT = 'Renames each color for the job it does, like Primary, Background or Accent';

let checkHost = {};
let checkState = null;

export function setCheckHost(host) {
  checkHost = host || {};
}

/** The current state while the panel is open (for the bar and for tests), else null. */
export function getCheckState() {
  return checkState;
}

// ---------- texts ----------

export function thingsToFixText(n) {
  if (n === 0) return 'Nothing to fix';
  return n === 1 ? '1 thing to fix' : `${n} things to fix`;
}

export function checkButtonState(colors) {
  const n = countPaletteIssues(colors || []);
  if (n === 0) return { icon: 'clear', label: 'Check \u2014 everything reads well' };
  return { icon: 'needs', label: `Check \u2014 ${thingsToFixText(n)}` };
}

export function paintCheckButton(button, colors) {
  if (!button) return;
  const { icon, label } = checkButtonState(colors);
  button.replaceChildren(checkButtonIcon(icon));
  button.classList.toggle('qv-check-clear', icon === 'clear');
  button.classList.toggle('qv-check-needs', icon === 'needs');
  button.style.removeProperty('color');
  button.setAttribute('aria-label', label);
  button._checkLabel = label;
}

/** Keeps rows where they were: previous ids still current or fixed, then new issues, then other receipts. */
export function stableRowOrder(previous, currentIds, receiptIds) {
  const current = new Set(currentIds);
  const receipts = new Set(receiptIds);
  const order = (previous || []).filter((id) => current.has(id) || receipts.has(id));
  const listed = new Set(order);
  for (const id of currentIds) {
    if (!listed.has(id)) {
      order.push(id);
      listed.add(id);
    }
  }
  const rest = [...receipts].filter((id) => !listed.has(id)).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return order.concat(rest);
}

/** The first level's rows: every receipt plus the first few unfixed issues, in row order. */
export function splitVerdictRows(rowOrder, issueIds, receiptIds, limit = FIRST_LEVEL_ROWS) {
  const issues = new Set(issueIds);
  const receipts = new Set(receiptIds);
  const shown = [];
  let unfixedShown = 0;
  let unfixedTotal = 0;
  for (const id of rowOrder) {
    if (receipts.has(id)) {
      shown.push(id);
    } else if (issues.has(id)) {
      unfixedTotal += 1;
      if (unfixedShown < limit) {
        shown.push(id);
        unfixedShown += 1;
      }
    }
  }
  return { shown, more: unfixedTotal - unfixedShown };
}

// ---------- small DOM helpers ----------

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function button(className, text, onClick) {
  const b = el('button', className, text);
  b.type = 'button';
  b.addEventListener('click', (event) => {
    event.stopPropagation();
    onClick(event);
  });
  return b;
}

function hoverLabel(node, text) {
  if (typeof checkHost.setHoverLabel === 'function') checkHost.setHoverLabel(node, text);
  else node.setAttribute('aria-label', text);
}

function swatch(hex, size, label) {
  const s = el('span', 'qv-check-swatch');
  s.style.width = `${size}px`;
  s.style.height = `${size}px`;
  s.style.background = hex;
  if (label) hoverLabel(s, label);
  return s;
}

function sep() {
  return el('div', 'qv-check-sep');
}

function prefersReducedMotion() {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

function now() {
  return Date.now();
}

// ---------- opening and closing ----------

function panelElement() {
  return document.getElementById(CHECK_PANEL_ID);
}

function freshState(palette) {
  const colors = Array.isArray(palette.colors) ? palette.colors : [];
  return {
    paletteId: palette.id,
    showingDetails: false,
    fixes: new Map(),
    rowOrder: findIssuesWithFixes(colors).map((i) => i.id),
    gridOpen: false,
    lastRoleRenames: undefined,
    colors,
    locked: Boolean(palette.isLocked),
  };
}

async function activePalette() {
  if (typeof checkHost.getActive !== 'function') return undefined;
  const active = await checkHost.getActive();
  return active && active.template ? active.template : undefined;
}

export async function openCheckPanel(anchorBtn) {
  const existing = panelElement();
  if (existing) {
    if (checkState && checkState.panel === existing) closeCheckPanel();
    else existing.remove();
    return;
  }
  if (checkState) closeCheckPanel();
  if (typeof checkHost.closePopovers === 'function') checkHost.closePopovers();
  const palette = await activePalette();
  if (!palette || panelElement() || checkState) return;

  const panel = el('div', 'qv-check-panel');
  panel.id = CHECK_PANEL_ID;
  const state = { ...freshState(palette), anchorBtn, panel, cleanup: null, settleTimer: null };
  checkState = state;
  panel._dismiss = closeCheckPanel;
  draw();
  if (typeof checkHost.finishFeaturePanel === 'function') {
    checkHost.finishFeaturePanel(panel, anchorBtn, { name: 'Check' });
  } else {
    document.body.appendChild(panel);
    requestAnimationFrame(() => panel.classList.add('show'));
  }

  const onPress = (event) => {
    const target = event.target;
    if (panel.contains(target)) return;
    if (state.anchorBtn && state.anchorBtn.contains(target)) return;
    closeCheckPanel();
  };
  const timer = setTimeout(() => {
    if (checkState !== state) return;
    document.addEventListener('mousedown', onPress, true);
  }, 0);
  state.cleanup = () => {
    clearTimeout(timer);
    document.removeEventListener('mousedown', onPress, true);
  };
}

export function closeCheckPanel() {
  const state = checkState;
  if (!state) return;
  checkState = null;
  if (state.cleanup) state.cleanup();
  clearTimeout(state.settleTimer);
  state.panel.remove();
}

export async function refreshCheckPanel() {
  const state = checkState;
  if (!state) return;
  const palette = await activePalette();
  if (checkState !== state) return;
  if (!palette) {
    closeCheckPanel();
    return;
  }
  if (palette.id !== state.paletteId) {
    // Another palette is on the bar now: receipts and renames belonged to the old one.
    Object.assign(state, freshState(palette), { showingDetails: state.showingDetails });
  } else {
    state.colors = Array.isArray(palette.colors) ? palette.colors : [];
    state.locked = Boolean(palette.isLocked);
  }
  draw();
}

// ---------- actions ----------

function save(state) {
  if (typeof checkHost.saveColors !== 'function') return undefined;
  // The palette's id goes along so that the save lands in the palette this panel shows, even if
  // the bar's active palette changed in the meantime; the bar ignores it when that palette is gone.
  return checkHost.saveColors(state.colors, state.paletteId);
}

function currentIssues(state) {
  return findIssuesWithFixes(state.colors);
}

export function applyFix(issueId) {
  const state = checkState;
  if (!state || state.locked) return;
  const issues = currentIssues(state);
  const issue = issues.find((i) => i.id === issueId);
  if (!issue) return;
  const before = state.colors;
  const after = applyIssueFix(issue, before);
  const target = fixTargetId(issue);
  const beforeHex = (before.find((c) => c.id === target) || {}).hex;
  const afterHex = (after.find((c) => c.id === target) || {}).hex;
  if (!beforeHex || !afterHex || beforeHex === afterHex) return;
  state.rowOrder = stableRowOrder(state.rowOrder, issues.map((i) => i.id), [...state.fixes.keys()]);
  state.fixes.delete(issue.id);
  state.fixes.set(issue.id, {
    issue, colorID: target, beforeHex, afterHex, cost: fixCostText(issue, before, after), at: now(),
  });
  state.colors = after;
  draw({ focusKey: `act-${issue.id}` });
  save(state);
}

export function undoFix(issueId) {
  const state = checkState;
  if (!state || state.locked) return;
  const receipt = state.fixes.get(issueId);
  if (!receipt || now() - receipt.at < UNDO_SETTLE_MS) return;
  const found = state.colors.some((c) => c.id === receipt.colorID);
  state.colors = state.colors.map((c) => (c.id === receipt.colorID ? { ...c, hex: receipt.beforeHex } : c));
  state.fixes.delete(issueId);
  draw({ focusKey: `act-${issueId}` });
  if (found) save(state);
}

export function renameColorsByRole() {
  const state = checkState;
  if (!state || state.locked) return;
  const renamed = nameColorsByRole(state.colors);
  const renames = [];
  renamed.forEach((c, k) => {
    const old = state.colors[k];
    if (c.name !== old.name) renames.push({ id: c.id, from: old.name, to: c.name, wasAutoNamed: old.isAutoNamed });
  });
  if (renames.length === 0) return;
  state.colors = renamed;
  state.lastRoleRenames = renames;
  draw({ focusKey: 'rename' });
  save(state);
}

export function undoRoleRenames() {
  const state = checkState;
  if (!state || state.locked || !state.lastRoleRenames) return;
  const byId = new Map(state.lastRoleRenames.map((r) => [r.id, r]));
  state.colors = state.colors.map((c) => {
    const r = byId.get(c.id);
    return r ? { ...c, name: r.from, isAutoNamed: r.wasAutoNamed } : c;
  });
  state.lastRoleRenames = undefined;
  draw({ focusKey: 'rename' });
  save(state);
}

function showLevel(details) {
  const state = checkState;
  if (!state || state.showingDetails === details) return;
  state.showingDetails = details;
  if (!details) state.gridOpen = false;
  draw({ slide: details ? 'forward' : 'back', focusKey: details ? 'back' : 'details' });
}

// ---------- drawing ----------

function colorById(state, id) {
  return state.colors.find((c) => c.id === id);
}

function header(state, title, count) {
  const h = el('div', 'qv-check-header');
  if (state.showingDetails) {
    const back = button('qv-check-back', undefined, () => showLevel(false));
    back.setAttribute('aria-label', 'Back to Check');
    back.dataset.focusKey = 'back';
    back.appendChild(checkIcon('chevron-left', 12));
    h.appendChild(back);
  }
  h.appendChild(el('span', 'qv-check-title', title));
  h.appendChild(el('span', 'qv-check-count', thingsToFixText(count)));
  return h;
}

function issueMark(issue) {
  const mark = el('span', 'qv-check-mark');
  const { color, other } = issue;
  if (issue.kind.type === 'lookAlike') {
    const sim = issue.kind.simulation;
    mark.appendChild(swatch(simulateVision(hexOf(color), sim), 18, `${color.name} as they see it`));
    mark.appendChild(swatch(simulateVision(hexOf(other), sim), 18, `${other.name} as they see it`));
  } else if (issue.kind.type === 'readability') {
    mark.appendChild(swatch(hexOf(color), 18, color.name));
    mark.appendChild(el('span', 'qv-check-on', 'on'));
    mark.appendChild(swatch(hexOf(other), 18, other.name));
  } else {
    mark.appendChild(swatch(hexOf(color), 18, color.name));
    mark.appendChild(swatch(hexOf(other), 18, other.name));
  }
  return mark;
}

function issueRow(state, issue, inDetails) {
  const row = el('div', 'qv-check-row');
  row.dataset.issueId = issue.id;
  row.appendChild(issueMark(issue));
  const col = el('div', 'qv-check-col');
  col.appendChild(el('div', 'qv-check-line', issue.text));
  const sub = issueSubline(issue, { locked: state.locked, inDetails });
  if (sub) col.appendChild(el('div', 'qv-check-sub', sub));
  row.appendChild(col);
  if (issue.canFix) {
    const fix = button('qv-check-fix', 'Fix', () => applyFix(issue.id));
    fix.setAttribute('aria-label', fixButtonLabel(issue));
    fix.dataset.focusKey = `act-${issue.id}`;
    fix.disabled = state.locked;
    row.appendChild(fix);
  } else {
    row.appendChild(el('span', 'qv-check-btn-gap'));
  }
  return row;
}

function receiptRow(state, id, receipt) {
  const { issue } = receipt;
  const color = colorById(state, issue.color.id) || issue.color;
  const other = colorById(state, issue.other.id) || issue.other;
  const row = el('div', 'qv-check-row qv-check-receipt');
  row.dataset.issueId = id;

  const mark = el('span', 'qv-check-mark');
  if (issue.kind.type === 'lookAlike') {
    const sim = issue.kind.simulation;
    mark.appendChild(swatch(simulateVision(hexOf(color), sim), 18, `${color.name} as they see it now`));
    mark.appendChild(swatch(simulateVision(hexOf(other), sim), 18, `${other.name} as they see it now`));
  } else {
    mark.appendChild(swatch(hexOf(color), 18, color.name));
    mark.appendChild(el('span', 'qv-check-on', 'on'));
    mark.appendChild(swatch(hexOf(other), 18, other.name));
  }
  row.appendChild(mark);

  const col = el('div', 'qv-check-col');
  const line = el('div', 'qv-check-receipt-line');
  line.appendChild(checkIcon('check-circle', 12, GREEN));
  line.appendChild(el('span', undefined, issue.kind.type === 'lookAlike'
    ? lookDifferentText(color.name, other.name)
    : `${color.name} reads on ${other.name} now.`));
  col.appendChild(line);

  const changed = colorById(state, receipt.colorID);
  const hexes = el('div', 'qv-check-hexes');
  hexes.appendChild(swatch(receipt.beforeHex, 12));
  hexes.appendChild(el('span', 'qv-check-hex', receipt.beforeHex));
  hexes.appendChild(checkIcon('arrow', 9));
  hexes.appendChild(el('span', 'qv-check-hex', changed ? hexOf(changed) : receipt.afterHex));
  col.appendChild(hexes);

  let detail;
  if (issue.move) {
    detail = moveReceiptText(issue.move);
  } else {
    const otherHex = hexOf(other);
    detail = `${formatRatio(contrastRatio(receipt.beforeHex, otherHex))} \u2192 `
      + `${formatRatio(contrastRatio(changed ? hexOf(changed) : receipt.afterHex, otherHex))}:1 on ${other.name}`;
  }
  col.appendChild(el('div', 'qv-check-sub', detail));
  if (receipt.cost) {
    const cost = el('div', 'qv-check-cost');
    cost.appendChild(checkIcon('bang-circle', 10, AMBER));
    cost.appendChild(el('span', undefined, receipt.cost));
    col.appendChild(cost);
  }
  row.appendChild(col);

  const undo = button('qv-check-undo', 'Undo', () => undoFix(id));
  undo.dataset.focusKey = `act-${id}`;
  undo.disabled = now() - receipt.at < UNDO_SETTLE_MS || state.locked;
  row.appendChild(undo);
  return row;
}

function rowFor(state, id, issuesById, inDetails) {
  const receipt = state.fixes.get(id);
  if (receipt) return receiptRow(state, id, receipt);
  const issue = issuesById.get(id);
  return issue ? issueRow(state, issue, inDetails) : null;
}

function drawFirstLevel(state, level, issues) {
  const issuesById = new Map(issues.map((i) => [i.id, i]));
  level.appendChild(header(state, 'Check', issues.length));
  const good = state.colors.length < 2
    ? 'Add a few colors first.'
    : issues.length === 0 && state.fixes.size === 0 ? 'Looks good. Everything reads, nothing looks alike.' : null;
  if (good) {
    const line = el('div', 'qv-check-good');
    line.appendChild(checkIcon('check', 12, GREEN));
    line.appendChild(el('span', undefined, good));
    level.appendChild(line);
  }
  const unfixed = issues.filter((i) => !state.fixes.has(i.id)).map((i) => i.id);
  const { shown, more } = splitVerdictRows(state.rowOrder, unfixed, [...state.fixes.keys()]);
  for (const id of shown) {
    const row = rowFor(state, id, issuesById, false);
    if (!row) continue;
    level.appendChild(row);
    level.appendChild(sep());
  }
  const foot = el('div', 'qv-check-foot');
  foot.appendChild(el('span', 'qv-check-more', more > 0 ? `and ${more} more in Details` : ''));
  const details = button('qv-check-link', 'Details', () => showLevel(true));
  details.dataset.focusKey = 'details';
  foot.appendChild(details);
  level.appendChild(foot);
}

function section(title) {
  const s = el('div', 'qv-check-section');
  s.appendChild(el('div', 'qv-check-section-title', title));
  return s;
}

function bullet(text) {
  return el('div', 'qv-check-bullet', text);
}

function worthKnowing(state) {
  const s = section('Worth knowing');
  const colors = state.colors;
  const label = harmonyLabel(colors);
  const notes = [...noDarkColorNotes(colors), ...accentNotes(colors), ...(harmonyNotes(colors) || [])];
  if (label) s.appendChild(bullet(`${label}.`));
  for (const note of notes) s.appendChild(bullet(note));
  if (state.lastRoleRenames) {
    const renames = state.lastRoleRenames;
    const row = el('div', 'qv-check-row qv-check-rename-receipt');
    const col = el('div', 'qv-check-col');
    const line = el('div', 'qv-check-receipt-line');
    line.appendChild(checkIcon('check-circle', 12, GREEN));
    const head = renames.length === 1 ? 'Renamed 1 color: ' : `Renamed ${renames.length} colors: `;
    line.appendChild(el('span', undefined, head + renames.map((r) => `${r.from} \u2192 ${r.to}`).join(', ')));
    col.appendChild(line);
    row.appendChild(col);
    const undo = button('qv-check-undo', 'Undo', () => undoRoleRenames());
    undo.dataset.focusKey = 'rename';
    undo.disabled = state.locked;
    row.appendChild(undo);
    s.appendChild(row);
  } else if (colors.length > 1 && !state.locked
      && nameColorsByRole(colors).some((c, k) => c.name !== colors[k].name)) {
    const wide = button('qv-check-wide-btn', 'Name every color by its role', () => renameColorsByRole());
    wide.dataset.focusKey = 'rename';
    hoverLabel(wide, RENAME_HINT);
    s.appendChild(wide);
  } else if (!label && notes.length === 0) {
    s.appendChild(bullet("Nothing to add. There's a dark color to read as text and the colors sit well together."));
  }
  return s;
}

function visionLabel(mode) {
  return mode.technicalName ? `${mode.plainLabel} \u2014 ${mode.technicalName}` : mode.plainLabel;
}

function howOthersSeeIt(state, issues) {
  const s = section('How others see it');
  const scroller = el('div', 'qv-check-hscroll');
  const marked = new Set();
  for (const issue of issues) {
    if (issue.kind.type !== 'lookAlike') continue;
    marked.add(issue.color.id);
    marked.add(issue.other.id);
  }
  for (const id of VISION_ROWS) {
    const mode = getVisionMode(id);
    const row = el('div', 'qv-check-vision-row');
    const label = el('span', 'qv-check-vision-label', mode.shortLabel);
    hoverLabel(label, visionLabel(mode));
    row.appendChild(label);
    const strip = el('span', 'qv-check-strip');
    for (const c of state.colors) {
      const sq = swatch(id === 'normal' ? hexOf(c) : simulateVision(hexOf(c), id), 18);
      if (id !== 'normal' && marked.has(c.id)) sq.classList.add('qv-check-marked');
      strip.appendChild(sq);
    }
    row.appendChild(strip);
    scroller.appendChild(row);
  }
  s.appendChild(scroller);
  return s;
}

function everyPair(state) {
  const s = section('Every pair');
  const texts = textColors(state.colors);
  const backs = backgroundColors(state.colors);
  const total = texts.length * backs.length;
  if (total === 0) {
    s.appendChild(bullet('Readability needs a dark color and a light one.'));
    return s;
  }
  const ratios = texts.map((t) => backs.map((b) => contrastRatio(hexOf(t), hexOf(b))));
  const good = ratios.flat().filter((r) => r >= checkThresholds.bodyText).length;
  const line = el('div', 'qv-check-foot');
  const pairs = el('span', 'qv-check-pairs');
  pairs.appendChild(el('b', undefined, `${good} of ${total}`));
  pairs.appendChild(document.createTextNode(' text-on-background pairs read well'));
  line.appendChild(pairs);
  const toggle = button('qv-check-link', state.gridOpen ? 'Hide' : 'Show the grid', () => {
    state.gridOpen = !state.gridOpen;
    draw({ focusKey: 'grid' });
  });
  toggle.dataset.focusKey = 'grid';
  toggle.setAttribute('aria-expanded', String(state.gridOpen));
  line.appendChild(toggle);
  s.appendChild(line);
  if (!state.gridOpen) return s;

  const grid = el('div', 'qv-check-hscroll qv-check-grid');
  const headRow = el('div', 'qv-check-grid-row');
  headRow.appendChild(el('span', 'qv-check-grid-corner', 'Text on'));
  for (const b of backs) {
    const head = el('span', 'qv-check-grid-head');
    head.appendChild(swatch(hexOf(b), 14, b.name));
    headRow.appendChild(head);
  }
  grid.appendChild(headRow);
  texts.forEach((t, ti) => {
    const row = el('div', 'qv-check-grid-row');
    const name = el('span', 'qv-check-grid-name');
    name.appendChild(swatch(hexOf(t), 14));
    name.appendChild(el('span', 'qv-check-grid-name-text', t.name));
    row.appendChild(name);
    backs.forEach((b, bi) => {
      const r = ratios[ti][bi];
      const pass = r >= checkThresholds.bodyText;
      const cell = el('span', `qv-check-ratio ${pass ? 'qv-check-pass' : 'qv-check-warn'}`);
      cell.appendChild(checkIcon(pass ? 'check' : 'bang', 8));
      cell.appendChild(el('span', undefined, formatRatio(r)));
      hoverLabel(cell, `${t.name} on ${b.name}: ${formatRatio(r)}:1 \u2014 ${pass ? 'readable as text' : 'text needs 4.5:1'}`);
      row.appendChild(cell);
    });
    grid.appendChild(row);
  });
  s.appendChild(grid);
  return s;
}

function drawDetails(state, level, issues) {
  const issuesById = new Map(issues.map((i) => [i.id, i]));
  level.appendChild(header(state, 'Details', issues.length));
  const scroll = el('div', 'qv-check-scroll');
  scroll.style.maxHeight = `${Math.round(window.innerHeight * 0.62)}px`;
  if (issues.length > 0 || state.fixes.size > 0) {
    const problems = section('Every problem');
    for (const id of state.rowOrder) {
      const row = rowFor(state, id, issuesById, true);
      if (!row) continue;
      problems.appendChild(row);
      problems.appendChild(sep());
    }
    scroll.appendChild(problems);
  }
  scroll.appendChild(worthKnowing(state));
  scroll.appendChild(howOthersSeeIt(state, issues));
  scroll.appendChild(everyPair(state));
  level.appendChild(scroll);
}

function scheduleSettleRedraw(state) {
  let newest = -Infinity;
  for (const receipt of state.fixes.values()) newest = Math.max(newest, receipt.at);
  const wait = newest + UNDO_SETTLE_MS - now();
  if (wait <= 0) return;
  clearTimeout(state.settleTimer);
  state.settleTimer = setTimeout(() => {
    state.settleTimer = null;
    if (checkState === state) draw();
  }, wait + SETTLE_REDRAW_DELAY_MS);
}

function draw({ slide, focusKey } = {}) {
  const state = checkState;
  if (!state) return;
  const { panel } = state;
  const oldScroll = panel.querySelector('.qv-check-scroll');
  const keepScroll = !slide && oldScroll ? oldScroll.scrollTop : 0;
  // Keyboard focus follows the control that takes the pressed one's place (a Fix becomes its Undo,
  // which takes focus once it is enabled); a redraw never pulls focus in from outside the panel.
  const active = document.activeElement;
  let refocus = focusKey;
  if (!refocus && active && panel.contains(active)) {
    refocus = active === panel ? state.pendingFocus : active.dataset.focusKey;
  }
  state.pendingFocus = undefined;

  const issues = currentIssues(state);
  state.rowOrder = stableRowOrder(state.rowOrder, issues.map((i) => i.id), [...state.fixes.keys()]);
  const level = el('div', 'qv-check-level');
  if (state.showingDetails) drawDetails(state, level, issues);
  else drawFirstLevel(state, level, issues);
  panel.replaceChildren(level);
  const scroll = keepScroll && panel.querySelector('.qv-check-scroll');
  if (scroll) scroll.scrollTop = keepScroll;

  if (slide && !prefersReducedMotion()) {
    level.style.transform = `translateX(${slide === 'forward' ? 16 : -16}px)`;
    level.style.opacity = '0';
    requestAnimationFrame(() => {
      level.style.transition = 'transform 200ms ease-out, opacity 200ms ease-out';
      level.style.transform = 'translateX(0)';
      level.style.opacity = '1';
    });
  }
  if (refocus) {
    const target = [...panel.querySelectorAll('[data-focus-key]')].find((n) => n.dataset.focusKey === refocus);
    if (target && !target.disabled) {
      target.focus({ preventScroll: true });
    } else if (panel.isConnected) {
      state.pendingFocus = target ? refocus : undefined;
      panel.focus({ preventScroll: true });
    }
  }
  scheduleSettleRedraw(state);
}
