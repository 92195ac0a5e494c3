// The openers through which the bar reaches panels that live in modules of their own
// (colour editor, overflow panel, swatch drag, groups editor, lens menu, settings, files, links).
// Until a panel's module registers itself, its opener does nothing.

const noop = () => {};

export const openers = {
  openColorEditor: noop,
  toggleOverflowPanel: noop,
  openOverflowPanel: noop,
  closeOverflowPanel: noop,
  closeOverflowAndPopovers: null,
  beginSwatchDrag: noop,
  refuseDragOnMove: noop,
  resetSwatchDrag: noop,
  openGroupsPanel: noop,
  refreshGroupsPanel: noop,
  toggleLensMenu: noop,
  paintLensButton: noop,
  toggleSettingsPanel: noop,
  sharePaletteLink: noop,
  exportActivePalette: noop,
  minimizeBar: null,
  acceptDroppedFiles: () => noop,
  addColorFromScreen: noop,
  createPaletteSwitcher: null,
  // Provided by the panels module: palette files, and panels the switcher and drops open.
  importPaletteFile: null,
  pickPaletteFile: null,
  openDarkVersionPanel: null,
  openSchemePanel: null,
  extractFromImage: null,
};

/** Registers the openers a panel module provides. */
export function setBarOpeners(provided) {
  for (const [name, fn] of Object.entries(provided || {})) {
    if (name in openers && typeof fn === 'function') openers[name] = fn;
  }
}
