// The page's platform adapter, created once when the script loads.
import { createPlatformAdapter } from './adapter.js';

export { createPlatformAdapter, isFailedRead, keptDamagedFiles, keptDamagedStore, READ_FAILED, SHORTCUT_HINT } from './adapter.js';

const options = {};

export const platformAdapter = createPlatformAdapter(options);

/** Lets the settings' sync section hand over how it is built: `builder(doc, { invoke, pickFolder, confirm })`. */
export function setSyncSectionBuilder(builder) {
  options.buildSyncSection = typeof builder === 'function' ? builder : undefined;
}
