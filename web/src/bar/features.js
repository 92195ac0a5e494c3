// Registers the bar's own panels and actions with the bar assembly: the colour editor, the
// overflow panel, the swatch drag, the groups editor, the palette switcher, minimising and drops.
import { refreshBar } from './bar.js';
import { acceptDroppedFiles } from './drops.js';
import { beginSwatchDrag, refuseDragOnMove, resetSwatchDrag, setSwapRedraw } from './drag.js';
import { openColorEditor } from './editor.js';
import { closeGroupsPanel, openGroupsPanel, refreshGroupsPanel } from './groups-panel.js';
import { minimizeBar } from './minimize.js';
import { setBarOpeners } from './openers.js';
import {
  closeOverflowAndPopovers, closeOverflowPanel, openOverflowPanel, toggleOverflowPanel,
} from './overflow.js';
import { setGroupsPanelCloser } from './panels.js';
import { createPaletteSwitcher, rebuildSwitcher } from './switcher.js';

setBarOpeners({
  openColorEditor,
  toggleOverflowPanel,
  openOverflowPanel,
  closeOverflowPanel: () => closeOverflowPanel(),
  closeOverflowAndPopovers,
  beginSwatchDrag,
  refuseDragOnMove,
  resetSwatchDrag,
  openGroupsPanel,
  refreshGroupsPanel,
  minimizeBar,
  acceptDroppedFiles,
  createPaletteSwitcher,
});
setGroupsPanelCloser(closeGroupsPanel);
setSwapRedraw({ refresh: refreshBar, rebuildSwitcher });
