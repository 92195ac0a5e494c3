// Lets the fake shell's window size drive the page's viewport, as the real window does.

/** Call before the page loads; the viewport then follows every size the page gives its window. */
export async function followShellSize(page) {
  await page.exposeBinding('__fakeShellResize', async ({ page: source }, width, height) => {
    if (width > 0 && height > 0) await source.setViewportSize({ width, height });
  });
}
