// Builds the page with the fake shell and serves it on 127.0.0.1 for browser tests.
import { build } from 'esbuild';
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

const PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Corvella</title>
<link rel="stylesheet" href="/content.css"><link rel="stylesheet" href="/windows.css">
</head><body><script src="/app.js"></script></body></html>`;

/** Bundles the fake shell followed by `entry` (the page's main script by default) into one classic script. */
export async function bundlePage(entry = join(webDir, 'src', 'main.js')) {
  const result = await build({
    stdin: {
      contents: `import './test/fake-shell/page-entry.js';\nimport ${JSON.stringify(entry)};\n`,
      resolveDir: webDir,
      loader: 'js',
    },
    bundle: true,
    format: 'iife',
    write: false,
    logLevel: 'silent',
  });
  return result.outputFiles[0].text;
}

function contentCss() {
  const parts = [join(webDir, 'src', 'content', 'content.css'), join(webDir, 'src', 'content', 'check-panel.css'), join(webDir, 'src', 'content', 'panels.css')];
  return parts.filter((file) => existsSync(file)).map((file) => readFileSync(file, 'utf8')).join('\n');
}

/** Serves the bundled page; answers { url, close }. `extra` maps further paths to [type, body]. */
export async function servePage({ entry, extra = {} } = {}) {
  const script = await bundlePage(entry);
  const files = {
    '/': ['text/html', PAGE],
    '/app.js': ['text/javascript', script],
    '/content.css': ['text/css', contentCss()],
    '/windows.css': ['text/css', readFileSync(join(webDir, 'windows', 'windows.css'), 'utf8')],
    ...extra,
  };
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    const file = files[path];
    if (!file) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'content-type': `${file[0]}; charset=utf-8`, 'cache-control': 'no-store' });
    res.end(file[1]);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((resolve) => server.close(resolve)) };
}
