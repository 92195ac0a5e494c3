// Minimising: the bar hides (the window layer then withdraws the window) and says how to bring it back.
import { platformAdapter } from '../platform/index.js';
import { minimizedToastText, shortcutText } from './bar-texts.js';
import { closeOverflowAndPopovers } from './overflow.js';
import { barState, isToolbarIconPinned, rememberBarVisible, removeReopenHandle, showReopenHandle } from './state.js';
import { toast } from './toast.js';

export async function minimizeBar(event) {
  event?.stopPropagation?.();
  closeOverflowAndPopovers();
  const root = document.getElementById('qv-wrap');
  root?.classList.add('qv-hidden');
  barState.barShowing = false;
  rememberBarVisible(false);
  let pinned = false;
  try { pinned = await isToolbarIconPinned(); } catch { pinned = false; }
  if (barState.manualShowOnlyOn || pinned) removeReopenHandle();
  else showReopenHandle();
  toast(minimizedToastText(shortcutText(platformAdapter)));
}
