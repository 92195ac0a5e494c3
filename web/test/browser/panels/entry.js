// Test page entry: the page itself with its real panels, and the panel modules reachable from tests.
import '../../../src/main.js';
import * as settings from '../../../src/panels/settings-panel.js';
import * as sync from '../../../src/panels/sync-section.js';
import * as links from '../../../src/panels/palette-links.js';
import * as codec from '../../../src/panels/link-codec.js';
import * as files from '../../../src/panels/palette-files.js';
import * as fileFormat from '../../../src/panels/palette-file.js';
import * as dark from '../../../src/panels/dark-version-panel.js';
import * as scheme from '../../../src/panels/scheme-panel.js';
import * as extract from '../../../src/panels/extract-panel.js';
import * as lens from '../../../src/panels/lens.js';
import * as firstRun from '../../../src/panels/first-run-cards.js';
import { extractImageColors } from '../../../src/colour/index.js';

window.__panels = {
  ...settings, ...sync, ...links, ...codec, ...files, ...fileFormat, ...dark, ...scheme, ...extract, ...lens, ...firstRun, extractImageColors,
};
