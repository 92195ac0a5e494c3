// Test page entry: the page itself, with the bar's operations reachable from tests and a
// palette-link handler that records what it is given.
import '../../../src/main.js';
import * as bar from '../../../src/bar/index.js';
import { setFirstRunStart, setPaletteLinkSupport } from '../../../src/boot-desktop/index.js';
import { paintCheckButton } from '../../../src/check/index.js';

window.__bar = bar;
window.__paintCheckButton = paintCheckButton;
window.__links = [];
setPaletteLinkSupport({
  createPaletteLinkHandler: (services) => {
    window.__linkServices = Object.keys(services).sort();
    return (link) => window.__links.push(link);
  },
  addPalette: async () => true,
});
// The first-run cards have their own suite; here they would cover the bar.
setFirstRunStart(null);
