// The palette bar's public operations.
export * from './state.js';
export * from './locks.js';
export * from './toast.js';
export * from './hover-labels.js';
export * from './panels.js';
export * from './confirm.js';
export * from './swatches.js';
export * from './theme.js';
export * from './settings.js';
export { setBarOpeners } from './openers.js';
export { mountBar, refreshBar, unmountBar, paintPaletteLock } from './bar.js';
