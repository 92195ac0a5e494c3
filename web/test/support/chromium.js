// Launches Debian's Chromium through playwright-core for the page's browser tests.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const CHROMIUM_PATH = process.env.CORVELLA_CHROMIUM || '/usr/bin/chromium';

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** A headless browser; close it with `await browser.close()`. */
export async function launchChromium(options = {}) {
  return chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: [...CHROMIUM_ARGS, ...(options.args || [])],
  });
}

/** A persistent context in a fresh profile folder (needed for extensions); removes the folder on close. */
export async function launchPersistentChromium(options = {}) {
  const profileDir = options.profileDir || mkdtempSync(join(tmpdir(), 'corvella-chromium-'));
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: [...CHROMIUM_ARGS, ...(options.args || [])],
  });
  const close = context.close.bind(context);
  context.close = async () => {
    await close();
    if (!options.profileDir) rmSync(profileDir, { recursive: true, force: true });
  };
  return { context, profileDir };
}
