// The confirmation dialog: one yes-or-no question in a modal card over the whole window.
import { makeDialog, rememberOpener } from './panels.js';
import { currentThemeClass } from './theme.js';

const FADE_MS = 200;

function block(className, text) {
  const el = document.createElement('div');
  el.className = className;
  el.textContent = text;
  return el;
}

/** Asks one question; resolves true for the confirming button and false for every other way out. */
export function confirm(options = {}) {
  const title = options.title || 'Confirm';
  const message = options.message || 'Are you sure?';
  return new Promise((resolve) => {
    const overlay = document.createElement('div');
    overlay.className = 'qv-dialog-overlay';
    const theme = currentThemeClass();
    if (theme) overlay.classList.add(theme);
    const card = document.createElement('div');
    card.className = 'qv-dialog';
    if (options.eyebrow) card.appendChild(block('qv-dialog-eyebrow', String(options.eyebrow)));
    card.appendChild(block('qv-dialog-title', title));
    for (const detail of Array.isArray(options.details) ? options.details : []) {
      if (detail && typeof detail === 'object' && detail.nodeType === 1) card.appendChild(detail);
    }
    card.appendChild(block('qv-dialog-message', message));
    const buttons = document.createElement('div');
    buttons.className = 'qv-dialog-buttons';
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.className = 'qv-dialog-btn qv-dialog-btn-cancel';
    cancel.textContent = options.cancelText || 'Cancel';
    const ok = document.createElement('button');
    ok.type = 'button';
    ok.className = `qv-dialog-btn ${options.danger ? 'qv-dialog-btn-danger' : 'qv-dialog-btn-confirm'}`;
    ok.textContent = options.confirmText || 'Confirm';
    buttons.append(cancel, ok);
    card.appendChild(buttons);
    overlay.appendChild(card);

    // Attached last to the root element, so the question lies above every panel (those attached
    // to the root included) and catches every click outside its card.
    document.documentElement.appendChild(overlay);
    // In the top layer where the web view has one, above every card and panel shown later too.
    if (typeof overlay.showPopover === 'function') {
      overlay.setAttribute('popover', 'manual');
      try { overlay.showPopover(); } catch { /* stays last in the root element */ }
    }
    const previous = document.activeElement && document.activeElement !== document.body ? document.activeElement : null;

    let answered = false;
    const onKey = (event) => { if (event.key === 'Escape') answer(false); };
    function answer(value) {
      if (answered) return;
      answered = true;
      document.removeEventListener('keydown', onKey);
      overlay.style.opacity = '0';
      card.style.transform = 'scale(0.9)';
      setTimeout(() => {
        if (overlay.isConnected) overlay.remove();
        resolve(value);
      }, FADE_MS);
    }

    card._dismiss = () => answer(false);
    overlay._dismiss = () => answer(false);
    makeDialog(card, { name: options.name || title, modal: true, moveFocus: false });
    rememberOpener(overlay, previous);
    document.addEventListener('keydown', onKey);
    ok.addEventListener('click', () => answer(true));
    cancel.addEventListener('click', () => answer(false));
    overlay.addEventListener('click', (event) => { if (event.target === overlay) answer(false); });
    requestAnimationFrame(() => {
      overlay.style.opacity = '1';
      card.style.transform = 'scale(1)';
      ok.focus({ preventScroll: true });
    });
  });
}
