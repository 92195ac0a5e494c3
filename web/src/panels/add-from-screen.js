// The toolbar's eyedropper: adds a colour picked anywhere on the screen to the palette on the
// bar. Shown only where the web view offers a screen eyedropper.
import { platformAdapter } from '../platform/index.js';
import { generateColorName, uniqueColorName } from '../colour/index.js';
import { activePalette, barStore, ensureState, newId, visibleSwatches } from '../bar/state.js';
import { refreshBar } from '../bar/bar.js';
import { lockRefusal } from '../bar/locks.js';
import { firstDividerIndex } from '../bar/swatches.js';
import { openers } from '../bar/openers.js';
import { shownOverflowPanel } from '../bar/panels.js';
import { toast } from '../bar/toast.js';

export async function addColorFromScreen() {
  try {
    let palette = activePalette(await ensureState());
    if (!palette) return;
    if (palette.isLocked) { toast(lockRefusal('addColor', true)); return; }
    const picked = await platformAdapter.eyedropper.pick();
    const hex = String(picked?.sRGBHex ?? '').toUpperCase();
    if (!hex) return;
    const state = await ensureState();
    palette = activePalette(state);
    if (!palette) return;
    if (palette.isLocked) { toast(lockRefusal('addColor', true)); return; }
    const colors = palette.colors || [];
    const color = {
      id: newId(), name: uniqueColorName(generateColorName(hex), colors.map((c) => c.name)), hex, isAutoNamed: true, isLocked: false,
    };
    const at = firstDividerIndex(colors);
    const next = [...colors.slice(0, at), color, ...colors.slice(at)];
    await barStore.set({ corvella_templates: state.list.map((p) => (p.id === palette.id ? { ...p, colors: next } : p)) });
    await refreshBar();
    if (at >= visibleSwatches && !shownOverflowPanel()) openers.openOverflowPanel({ ...palette, colors: next });
    setTimeout(() => {
      const swatch = document.querySelector(`[data-color-id="${CSS.escape(color.id)}"]`);
      if (swatch) openers.openColorEditor(swatch, color);
    }, 150);
  } catch {
    // a cancelled pick or a failure ends the action silently
  }
}
