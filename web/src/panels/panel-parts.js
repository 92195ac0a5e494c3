// Small builders the creation panels share: elements with a class and text, and the header.
import { popoverCloseButton } from '../bar/panels.js';

export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export function button(className, text, onClick) {
  const node = el('button', className, text);
  node.type = 'button';
  if (onClick) {
    node.addEventListener('click', (event) => {
      event.stopPropagation();
      onClick(event);
    });
  }
  return node;
}

/** The header of a panel: its title and a close button that runs `onClose`. */
export function panelHeader(title, onClose, extra = []) {
  const header = el('div', 'qv-pop-header');
  const close = popoverCloseButton((event) => {
    event.stopPropagation();
    onClose();
  });
  close.setAttribute('aria-label', 'Close');
  header.append(el('div', 'qv-pop-title', title), ...extra, close);
  return header;
}

/** Places a 300-pixel panel under the bar, centred on `anchor` (or the bar), inside the window. */
export function placeUnderBar(panel, anchor) {
  const bar = document.getElementById('qv-wrap');
  if (!bar) return;
  const barBox = bar.getBoundingClientRect();
  const box = (anchor || bar).getBoundingClientRect();
  panel.style.position = 'fixed';
  panel.style.zIndex = '2147483647';
  const left = Math.max(12, Math.min(box.left + box.width / 2 - 150, window.innerWidth - 312));
  panel.style.left = `${left}px`;
  panel.style.top = `${barBox.bottom + 8}px`;
  return left;
}

/** Removes the panel on a press outside it, from `delay` ms on; answers the clean-up. */
export function closeOnOutsidePress(panel, delay) {
  const onPress = (event) => {
    if (!panel.isConnected) { cleanup(); return; }
    if (panel.contains(event.target)) return;
    cleanup();
    panel.remove();
  };
  let watching = false;
  const timer = setTimeout(() => {
    if (!panel.isConnected) return;
    document.addEventListener('mousedown', onPress, true);
    watching = true;
  }, delay);
  function cleanup() {
    clearTimeout(timer);
    if (watching) document.removeEventListener('mousedown', onPress, true);
    watching = false;
  }
  panel._outsideClickCleanup = cleanup;
  return cleanup;
}

/** Removes a panel with its outside-press watch. */
export function removePanel(panel) {
  if (typeof panel?._outsideClickCleanup === 'function') panel._outsideClickCleanup();
  panel?.remove();
}
