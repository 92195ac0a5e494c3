// Shared fixtures of the bar-panel suites: seeded palettes, store-write counting, toasts.
export { startSuite, started, shellStore, palette, colour } from '../bar/support.mjs';

export const id = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
export const pid = (n) => `11111111-1111-4111-8111-${String(n).padStart(12, '0')}`;

/** n colours named C1…Cn with distinct greys-to-blues, ids id(1)… */
export function colours(n, extra = () => ({})) {
  return Array.from({ length: n }, (_, i) => ({
    id: id(i + 1), name: `C${i + 1}`, hex: `#${(0x203040 + i * 0x0a0b0c).toString(16).toUpperCase().padStart(6, '0')}`,
    isAutoNamed: false, isLocked: false, dividerBefore: false, dividerLabel: '', ...extra(i),
  }));
}

/** The palette writes the page made: storage_set calls carrying corvella_templates. */
export const paletteWrites = (page) => page.evaluate(() => window.__fakeShell.calls
  .filter((c) => c.command === 'storage_set' && c.args.data && 'corvella_templates' in c.args.data).length);

/** Records the text of every toast the page shows from now on. */
export async function watchToasts(page) {
  await page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver((records) => {
      for (const r of records) {
        for (const node of r.addedNodes) {
          if (node.nodeType === 1 && node.getAttribute('aria-hidden') === 'true' && node.parentElement === document.body
            && node.firstElementChild?.tagName === 'svg' && node.lastElementChild?.tagName === 'SPAN') {
            window.__toasts.push(node.lastElementChild.textContent);
          }
        }
      }
    }).observe(document.body, { childList: true });
  });
}
export const toastsSeen = (page) => page.evaluate(() => window.__toasts.slice());
export const lastToast = (page) => page.waitForFunction(() => window.__toasts.length > 0 && window.__toasts.at(-1)).then((h) => h.jsonValue());

export const failWrites = (page, text = 'Write error: disk full') => page.evaluate((t) => { window.__fakeShell.failures.storage_set = t; }, text);
export const healWrites = (page) => page.evaluate(() => { delete window.__fakeShell.failures.storage_set; });

/** Installs the page clock and stops it, so timers run only when the test moves time on. */
export async function freezeClock(page) {
  await page.clock.install();
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
}

/** Waits until the page has made `n` palette writes in all. */
export const waitPaletteWrites = (page, n) => page.waitForFunction((count) => window.__fakeShell.calls
  .filter((c) => c.command === 'storage_set' && c.args.data && 'corvella_templates' in c.args.data).length >= count, n);
