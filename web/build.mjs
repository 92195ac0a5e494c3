// Builds the page into one folder: index.html, app.bundled.js (the shell's script
// interface first, then the page), content.css, windows.css and .gitkeep.
//
//   node build.mjs [--out DIR] [--page FILE] [--html FILE]
// --page and --html replace the page's entry and document (the probe page of test builds).
import { build } from 'esbuild';
import { existsSync, mkdirSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = dirname(fileURLToPath(import.meta.url));

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && process.argv[i + 1] ? resolve(process.argv[i + 1]) : fallback;
}

const outDir = option('--out', join(webDir, 'dist'));
const pageEntry = option('--page', join(webDir, 'src', 'main.js'));
const htmlFile = option('--html', join(webDir, 'index.html'));

const OUTPUTS = ['index.html', 'app.bundled.js', 'content.css', 'windows.css', '.gitkeep'];

function readIfPresent(file) {
  return existsSync(file) ? readFileSync(file, 'utf8') : null;
}

export async function buildPage() {
  mkdirSync(outDir, { recursive: true });
  for (const name of OUTPUTS) {
    if (name !== '.gitkeep') rmSync(join(outDir, name), { force: true });
  }

  const shellEntry = join(webDir, 'src', 'shell', 'index.js');
  const result = await build({
    stdin: {
      contents: `import ${JSON.stringify(shellEntry)};\nimport ${JSON.stringify(pageEntry)};\n`,
      resolveDir: webDir,
      sourcefile: 'app-entry.js',
      loader: 'js',
    },
    bundle: true,
    format: 'iife',
    platform: 'browser',
    target: 'es2020',
    charset: 'ascii',
    legalComments: 'none',
    write: false,
    logLevel: 'warning',
  });
  writeFileSync(join(outDir, 'app.bundled.js'), result.outputFiles[0].contents);

  // The main stylesheet, followed by the palette check's styles when present.
  const parts = [
    readIfPresent(join(webDir, 'src', 'content', 'content.css')),
    readIfPresent(join(webDir, 'src', 'content', 'check-panel.css')),
    readIfPresent(join(webDir, 'src', 'content', 'panels.css')),
  ].filter((text) => text !== null);
  writeFileSync(join(outDir, 'content.css'), parts.join('\n'));

  const windowsCss = readIfPresent(join(webDir, 'windows', 'windows.css'));
  writeFileSync(
    join(outDir, 'windows.css'),
    windowsCss ?? '/* The window stylesheet is not written yet. */\nhtml, body { background: transparent; margin: 0; }\n',
  );

  writeFileSync(join(outDir, 'index.html'), readFileSync(htmlFile));
  writeFileSync(join(outDir, '.gitkeep'), '');
  return outDir;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  buildPage().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
