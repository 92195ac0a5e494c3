// The page's platform adapter, created once when the script loads.
import { createPlatformAdapter } from './adapter.js';

export { createPlatformAdapter, isFailedRead, READ_FAILED, SHORTCUT_HINT } from './adapter.js';

export const platformAdapter = createPlatformAdapter();
