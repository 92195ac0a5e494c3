// The test page's script: the fake shell first, then the page itself.
import { installFakeShell } from './index.js';

installFakeShell(window);
