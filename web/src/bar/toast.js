// Toasts: a short message with an icon beside the bar, repeated in a polite live region.
import { toastKind, toastKindStyles } from '../colour/index.js';
import { besideBar } from './panel-placement.js';
import { TOAST_MS } from './state.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

export const toastKinds = toastKindStyles;

let currentToast = null;

function svgIcon(kind) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  const attrs = {
    width: '14', height: '14', viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor',
    'stroke-width': '2.5', 'stroke-linecap': 'round', 'stroke-linejoin': 'round',
  };
  for (const [k, v] of Object.entries(attrs)) svg.setAttribute(k, v);
  svg.style.setProperty('color', toastKinds[kind].color, 'important');
  svg.style.setProperty('flex', 'none', 'important');
  const add = (tag, a) => {
    const node = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(a)) node.setAttribute(k, v);
    svg.appendChild(node);
  };
  if (kind === 'done') {
    add('polyline', { points: '20 6 9 17 4 12' });
  } else {
    add('circle', { cx: '12', cy: '12', r: '9' });
    add('line', { x1: '12', y1: '7.5', x2: '12', y2: '13' });
    add('line', { x1: '12', y1: '16.5', x2: '12.01', y2: '16.5' });
  }
  return svg;
}

/** The polite live region that repeats every toast for screen readers. */
export function getAnnouncer() {
  let region = document.getElementById('qv-announcer');
  if (region) return region;
  region = document.createElement('div');
  region.id = 'qv-announcer';
  region.setAttribute('role', 'status');
  region.setAttribute('aria-live', 'polite');
  region.setAttribute('aria-atomic', 'true');
  const style = {
    position: 'fixed', width: '1px', height: '1px', margin: '-1px', padding: '0', overflow: 'hidden',
    clip: 'rect(0 0 0 0)', 'clip-path': 'inset(50%)', 'white-space': 'nowrap', border: '0',
  };
  for (const [k, v] of Object.entries(style)) region.style.setProperty(k, v, 'important');
  document.body.appendChild(region);
  return region;
}

/**
 * Puts the toast in the top layer when a panel or card attached after the body would cover it;
 * with none open it stays in the page's own stacking, above the bar.
 */
function raiseAboveEverything(el) {
  if (typeof el.showPopover !== 'function') return;
  const covered = [...document.documentElement.children].some((node) => node !== document.body && node !== document.head
    && node.id !== 'qv-announcer' && node.offsetParent !== undefined && node.getClientRects().length > 0);
  if (!covered) return;
  for (const [k, v] of Object.entries({ margin: '0', right: 'auto', bottom: 'auto', overflow: 'visible' })) el.style.setProperty(k, v, 'important');
  el.setAttribute('popover', 'manual');
  try {
    el.showPopover();
  } catch {
    // stays in the page's own stacking
  }
}

/**
 * Shows `text` for 1.2 s (or `holdMs`, for a notice that takes longer to read); the kind ("done"
 * or "notice") follows from the wording unless given.
 */
export function toast(text, kind, holdMs = TOAST_MS) {
  const message = String(text ?? '');
  if (currentToast) {
    currentToast.remove();
    currentToast = null;
  }
  const bar = document.getElementById('qv-wrap');
  const dark = Boolean(bar?.classList.contains('qv-theme-dark'));
  const el = document.createElement('div');
  const style = {
    position: 'fixed', background: dark ? '#1f2937' : '#ffffff', color: dark ? '#f9fafb' : '#1f2937',
    'font-size': '12px', 'font-weight': '500', padding: '8px 14px', 'border-radius': '10px', 'pointer-events': 'none',
    'white-space': 'nowrap', opacity: '0', transition: 'opacity 0.2s ease, transform 0.2s ease',
    'font-family': 'system-ui, -apple-system, sans-serif',
    'box-shadow': dark ? '0 4px 12px rgba(0,0,0,0.4)' : '0 4px 12px rgba(0, 0, 0, 0.15)',
    border: dark ? '1px solid rgba(255,255,255,0.1)' : '1px solid rgba(0,0,0,0.08)',
    display: 'flex', 'align-items': 'center', gap: '8px', 'z-index': '2147483647', transform: 'translateY(-4px)',
  };
  for (const [k, v] of Object.entries(style)) el.style.setProperty(k, v, 'important');
  el.setAttribute('aria-hidden', 'true');
  el.appendChild(svgIcon(toastKind(message, kind) === 'notice' ? 'notice' : 'done'));
  const label = document.createElement('span');
  label.textContent = message;
  el.appendChild(label);
  document.body.appendChild(el);
  currentToast = el;
  raiseAboveEverything(el);

  try {
    const region = getAnnouncer();
    region.textContent = '';
    requestAnimationFrame(() => { region.textContent = message; });
  } catch {
    // announcing is best effort
  }

  let centred = false;
  if (bar) {
    // Wholly inside the window: a text wider than the window wraps, and the toast never crosses an edge.
    el.style.setProperty('max-width', `${Math.max(0, window.innerWidth - 16)}px`, 'important');
    if (el.getBoundingClientRect().width > window.innerWidth - 16) el.style.setProperty('white-space', 'normal', 'important');
    const rect = bar.getBoundingClientRect();
    const box = el.getBoundingClientRect();
    const width = box.width || 200;
    const left = Math.max(8, Math.min(rect.left + rect.width / 2 - width / 2, window.innerWidth - width - 8));
    const { top } = besideBar(rect, box.height, window.innerHeight, { gap: 8 });
    el.style.setProperty('left', `${left}px`, 'important');
    el.style.setProperty('top', `${Math.max(8, Math.min(top, window.innerHeight - box.height - 8))}px`, 'important');
  } else {
    centred = true;
    el.style.setProperty('left', '50%', 'important');
    el.style.setProperty('top', '60px', 'important');
    el.style.setProperty('transform', 'translateX(-50%) translateY(-4px)', 'important');
  }
  requestAnimationFrame(() => {
    el.style.opacity = '1';
    el.style.transform = centred ? 'translateX(-50%) translateY(0)' : 'translateY(0)';
  });
  setTimeout(() => {
    if (!el.isConnected) return;
    el.style.opacity = '0';
    el.style.transform = centred ? 'translateX(-50%) translateY(-4px)' : 'translateY(-4px)';
    setTimeout(() => {
      el.remove();
      if (currentToast === el) currentToast = null;
    }, 200);
  }, holdMs);
}
