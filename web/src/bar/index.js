// The palette bar's public operations.
export * from './state.js';
export * from './locks.js';
export * from './toast.js';
export * from './hover-labels.js';
export * from './panels.js';
export * from './confirm.js';
export * from './swatches.js';
export { icon } from './icon.js';
export * from './theme.js';
export * from './settings.js';
export { setBarOpeners } from './openers.js';
export { mountBar, refreshBar, unmountBar, paintPaletteLock } from './bar.js';
export * from './groups.js';
export * from './bar-texts.js';
export {
  isNearRect, pickDroppedFile, droppedFileKind, dropRefusal, acceptDroppedFiles,
} from './drops.js';
export { pastDragThreshold, validSwapIndexes, swapColorsById, swapSwatches } from './drag.js';
export {
  blankPaletteColors, matchesPaletteSearch, createPaletteSwitcher, createBlankPalette, removePalette, renameActivePalette,
} from './switcher.js';
export { showsMakeReadable, selectionTickColor, isTextPreviewOpen, withTextPreviewOpen, readabilityLegend } from './text-preview.js';
export { openColorEditor } from './editor.js';
export { openOverflowPanel, closeOverflowPanel, toggleOverflowPanel, closeOverflowAndPopovers } from './overflow.js';
export { openGroupsPanel, closeGroupsPanel, groupCount, groupsSubtitle } from './groups-panel.js';
export { minimizeBar } from './minimize.js';
