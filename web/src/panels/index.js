// The panels and settings: registered with the bar's openers, the platform's sync section and
// the start-up's palette-link support when the page's script loads.
import { setBarOpeners } from '../bar/openers.js';
import { setSyncSectionBuilder } from '../platform/index.js';
import { setFirstRunStart, setPaletteLinkSupport } from '../boot-desktop/index.js';
import { toggleSettingsPanel } from './settings-panel.js';
import { buildSyncSection } from './sync-section.js';
import { createPaletteLinkHandler, sharePaletteLink } from './palette-links.js';
import { addPalette } from './add-palette.js';
import { exportActivePalette, importPaletteFile, pickPaletteFile } from './palette-files.js';
import { paintLensButton, toggleLensMenu } from './lens.js';
import { openDarkVersionPanel } from './dark-version-panel.js';
import { openSchemePanel } from './scheme-panel.js';
import { extractFromImage } from './extract-panel.js';
import { addColorFromScreen } from './add-from-screen.js';
import { startFirstRunCards } from './first-run-cards.js';

export function registerPanels() {
  setBarOpeners({
    toggleSettingsPanel,
    sharePaletteLink,
    exportActivePalette,
    toggleLensMenu,
    paintLensButton,
    addColorFromScreen,
    importPaletteFile,
    pickPaletteFile,
    openDarkVersionPanel,
    openSchemePanel,
    extractFromImage,
  });
  setSyncSectionBuilder(buildSyncSection);
  setPaletteLinkSupport({ createPaletteLinkHandler, addPalette });
  setFirstRunStart(startFirstRunCards);
}

registerPanels();
