// The update check on the real program (the test build, which takes the endpoint, the CA
// and the signing key from the environment): a CA, a server certificate and a minisign key
// made for the run, an update server on 127.0.0.1, and the message boxes answered with keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createServer as createHttpsServer } from 'node:https';
import { createServer as createHttpServer } from 'node:http';
import { createServer as createNetServer } from 'node:net';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  buildDir, freePort, harnessAvailable, makeTempFolder, makeUserHome, removeTempFolder, sleep, startDisplay, startProgram, waitFor,
} from './harness/index.js';

const run = promisify(execFile);
const PROGRAM = 'corvella-services-probe';
const tools = (() => {
  try {
    for (const tool of ['openssl', 'minisign', 'tar', 'gdbus']) execFile('sh', ['-c', `command -v ${tool}`]);
    return true;
  } catch {
    return false;
  }
})();
const skip = harnessAvailable() && tools ? false : 'the harness, openssl, minisign or gdbus is missing';

async function makeCredentials(dir) {
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  await run('openssl', ['req', '-x509', ...ec, '-keyout', join(dir, 'ca.key'), '-out', join(dir, 'ca.pem'), '-days', '1',
    '-subj', '/CN=Corvella Test CA']);
  await run('openssl', ['req', ...ec, '-keyout', join(dir, 'server.key'), '-out', join(dir, 'server.csr'), '-subj', '/CN=127.0.0.1']);
  writeFileSync(join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\n');
  await run('openssl', ['x509', '-req', '-in', join(dir, 'server.csr'), '-CA', join(dir, 'ca.pem'), '-CAkey', join(dir, 'ca.key'),
    '-CAcreateserial', '-out', join(dir, 'server.pem'), '-days', '1', '-extfile', join(dir, 'ext.cnf')]);
  for (const name of ['good', 'other']) {
    await run('minisign', ['-G', '-W', '-f', '-p', join(dir, `${name}.pub`), '-s', join(dir, `${name}.sec`)]);
  }
}

/** Names, kinds and content hashes of a folder's entries. */
function snapshot(folder) {
  return readdirSync(folder).sort().map((name) => {
    const path = join(folder, name);
    const stat = statSync(path);
    return `${name} ${stat.isFile() ? createHash('sha256').update(readFileSync(path)).digest('hex') : 'folder'} ${stat.ino}`;
  });
}

test('updates: no update, refused addresses, bad packages and a declined offer change nothing; an accepted one installs and restarts', { skip, timeout: 240000 }, async () => {
  const work = makeTempFolder('corvella-updates-');
  await makeCredentials(work);
  // The program's folder and the package that replaces its files.
  const app = join(work, 'app');
  mkdirSync(app);
  copyFileSync(join(buildDir(), PROGRAM), join(app, PROGRAM));
  copyFileSync(join(buildDir(), 'corvella-host'), join(app, 'corvella-host'));
  const content = join(work, 'content');
  mkdirSync(content);
  copyFileSync(join(buildDir(), PROGRAM), join(content, PROGRAM));
  writeFileSync(join(content, 'corvella-host'), '#!/bin/sh\n# the next version of the host\n', { mode: 0o755 });
  const packagePath = join(work, 'package.tar.gz');
  await run('tar', ['-czf', packagePath, '-C', content, PROGRAM, 'corvella-host']);
  // The trusted comment names the program, the platform and the version signed for.
  const signWith = async (key, comment = 'corvella linux-x86_64 7.0.0') => {
    const file = join(work, `${key}-${comment.replace(/ /g, '_')}.minisig`);
    await run('minisign', ['-S', '-s', join(work, `${key}.sec`), '-m', packagePath, '-x', file, '-t', comment]);
    return Buffer.from(readFileSync(file)).toString('base64');
  };
  const signatures = {
    good: await signWith('good'),
    other: await signWith('other'),
    oldVersion: await signWith('good', 'corvella linux-x86_64 1.0.0'),
    otherPlatform: await signWith('good', 'corvella windows-x86_64 7.0.0'),
    plainComment: await signWith('good', 'timestamp:1 file:package.tar.gz'),
  };
  let packageRequests = 0;

  const httpsPort = await freePort();
  const httpPort = await freePort();
  const closedPort = await freePort();
  // A server that takes connections and never says a word: a stalled network.
  const stallPort = await freePort();
  const stalled = [];
  const stall = createNetServer((socket) => { stalled.push(socket); socket.on('error', () => {}); });
  await new Promise((r) => stall.listen(stallPort, '127.0.0.1', r));
  const base = `https://127.0.0.1:${httpsPort}`;
  let mode = '204';
  const manifest = (url, signature) => JSON.stringify({ version: '7.0.0', notes: 'n', pub_date: '2026-01-01T00:00:00Z',
    platforms: { 'linux-x86_64': { url, signature } } });
  const server = createHttpsServer({ key: readFileSync(join(work, 'server.key')), cert: readFileSync(join(work, 'server.pem')) }, (req, res) => {
    if (req.url === '/package.tar.gz') {
      packageRequests += 1;
      return res.end(readFileSync(packagePath));
    }
    if (req.url !== '/updates/update.json') { res.statusCode = 404; return res.end(); }
    const answers = {
      '204': () => { res.statusCode = 204; res.end(); },
      'redirect-http': () => { res.writeHead(302, { Location: `http://127.0.0.1:${httpPort}/updates/update.json` }); res.end(); },
      'unreachable': () => { res.writeHead(302, { Location: `https://127.0.0.1:${closedPort}/updates/update.json` }); res.end(); },
      'stalled': () => { res.writeHead(302, { Location: `https://127.0.0.1:${stallPort}/updates/update.json` }); res.end(); },
      'bad-signature': () => res.end(manifest(`${base}/package.tar.gz`, signatures.other)),
      'old-version': () => res.end(manifest(`${base}/package.tar.gz`, signatures.oldVersion)),
      'other-platform': () => res.end(manifest(`${base}/package.tar.gz`, signatures.otherPlatform)),
      'plain-comment': () => res.end(manifest(`${base}/package.tar.gz`, signatures.plainComment)),
      'missing-package': () => res.end(manifest(`${base}/missing.tar.gz`, signatures.good)),
      'good': () => res.end(manifest(`${base}/package.tar.gz`, signatures.good)),
    };
    answers[mode]();
  });
  const plain = createHttpServer((req, res) => res.end(manifest(`${base}/package.tar.gz`, signatures.good)));
  await new Promise((r) => server.listen(httpsPort, '127.0.0.1', r));
  await new Promise((r) => plain.listen(httpPort, '127.0.0.1', r));

  const display = await startDisplay();
  const home = makeUserHome();
  const env = {
    CORVELLA_TEST_UPDATE_ENDPOINT: `${base}/updates/update.json`,
    CORVELLA_TEST_UPDATE_PUBKEY: Buffer.from(readFileSync(join(work, 'good.pub'))).toString('base64'),
    CORVELLA_TEST_UPDATE_CA: join(work, 'ca.pem'),
    CORVELLA_TEST_UPDATE_DELAY_S: '3600', // only the checks the test asks for
  };
  const allEnv = { ...display.env, ...home.env };
  const program = startProgram({ display, home, binary: join(app, PROGRAM), env });
  const before = snapshot(app);
  try {
    await program.waitForLine(/^services-probe: ready/, 60000);
    const service = `org.kde.StatusNotifierItem-${program.child.pid}-1`;
    const { stdout: layout } = await run('gdbus', ['call', '--session', '--dest', service, '--object-path', '/MenuBar',
      '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]'], { env: allEnv });
    const checkId = layout.match(/<\((\d+), \{[^}]*'label': <'Check for Updates\u2026'>/)[1];
    const check = () => run('gdbus', ['call', '--session', '--dest', service, '--object-path', '/MenuBar',
      '--method', 'com.canonical.dbusmenu.Event', checkId, 'clicked', '<0>', '0'], { env: allEnv });
    const answerBox = async (title, key, name) => {
      const id = await waitFor(async () => {
        try {
          const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { env: allEnv });
          return stdout.trim().split('\n')[0];
        } catch {
          return null;
        }
      }, { timeoutMs: 30000, what: `the "${title}" box` });
      if (name) await run('import', ['-window', 'root', join(buildDir(), 'test-artifacts', `${name}.png`)], { env: allEnv }).catch(() => {});
      await run('xdotool', ['windowactivate', '--sync', id], { env: allEnv }).catch(() => {});
      await run('xdotool', ['key', key], { env: allEnv });
      await waitFor(async () => {
        try {
          await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { env: allEnv });
          return false;
        } catch {
          return true;
        }
      }, { timeoutMs: 30000, what: `the "${title}" box to close` });
    };
    mkdirSync(join(buildDir(), 'test-artifacts'), { recursive: true });

    for (const [caseMode, boxes] of [
      ['204', [['No Updates', 'Return']]],
      ['redirect-http', [['Update Check Failed', 'Return']]],
      ['unreachable', [['Update Check Failed', 'Return']]],
      ['bad-signature', [['Update Available', 'Return'], ['Update Error', 'Return']]],
      // Signed with the right key, but for another release: refused before the download.
      ['old-version', [['Update Available', 'Return'], ['Update Error', 'Return']]],
      ['other-platform', [['Update Available', 'Return'], ['Update Error', 'Return']]],
      ['plain-comment', [['Update Available', 'Return'], ['Update Error', 'Return']]],
      ['missing-package', [['Update Available', 'Return'], ['Update Error', 'Return']]],
      ['good', [['Update Available', 'Escape']]],
    ]) {
      mode = caseMode;
      await check();
      for (const [title, key] of boxes) await answerBox(title, key, `updates-${caseMode}-${title.replace(/ /g, '-')}`);
      await sleep(300);
      assert.deepEqual(snapshot(app), before, `${caseMode} leaves the program folder as it was`);
    }
    assert.equal(packageRequests, 0, 'no refused package was fetched: key and signed release are checked first');

    // A stalled network: the item says at once that a check runs and cannot be chosen again;
    // three clicks give one check, one failure box, then the item as it was.
    mode = 'stalled';
    const checkItem = async () => {
      const { stdout } = await run('gdbus', ['call', '--session', '--dest', service, '--object-path', '/MenuBar',
        '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]'], { env: allEnv });
      const props = stdout.match(new RegExp(`<\\(${checkId}, \\{([^}]*)\\}`))[1];
      return { label: props.match(/'label': <'([^']*)'>/)[1], enabled: !/'enabled': <false>/.test(props) };
    };
    await check();
    await waitFor(async () => (await checkItem()).label === 'Checking for Updates\u2026', { timeoutMs: 10000, what: 'the busy label' });
    assert.deepEqual(await checkItem(), { label: 'Checking for Updates\u2026', enabled: false });
    await check().catch(() => {});
    await check().catch(() => {});
    const failedBoxes = async () => {
      try {
        const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Update Check Failed$'], { env: allEnv });
        return stdout.trim().split('\n').filter(Boolean).length;
      } catch {
        return 0;
      }
    };
    await waitFor(async () => (await failedBoxes()) > 0, { timeoutMs: 90000, what: 'the stalled check to give up' });
    await sleep(1000);
    assert.equal(await failedBoxes(), 1, 'one failure box');
    assert.equal(stalled.length, 1, 'one check reached the network');
    assert.deepEqual(await checkItem(), { label: 'Checking for Updates\u2026', enabled: false }, 'busy until its box is closed');
    await answerBox('Update Check Failed', 'Return', 'updates-stalled');
    await waitFor(async () => (await checkItem()).enabled, { timeoutMs: 30000, what: 'the item to come back' });
    assert.deepEqual(await checkItem(), { label: 'Check for Updates\u2026', enabled: true });
    await sleep(1000);
    assert.equal(await failedBoxes(), 0, 'no second box follows');

    mode = 'good';
    const readyLines = () => program.lines.filter((l) => l.startsWith('services-probe: ready')).length;
    await check();
    await answerBox('Update Available', 'Return');
    await waitFor(() => readyLines() === 2, { timeoutMs: 30000, what: 'the new version to start' });
    const after = snapshot(app);
    assert.notDeepEqual(after, before);
    assert.equal(readFileSync(join(app, 'corvella-host'), 'utf8'), '#!/bin/sh\n# the next version of the host\n');
    assert.deepEqual(readdirSync(app).sort(), ['corvella-host', PROGRAM], 'no staging folder is left');
    assert.equal(program.child.exitCode, null, 'the same process runs the new version');
    await program.stop();

    // The automatic check, here one second after setup, asks too.
    const automatic = startProgram({ display, home, binary: join(app, PROGRAM), env: { ...env, CORVELLA_TEST_UPDATE_DELAY_S: '1' } });
    try {
      await automatic.waitForLine(/^services-probe: ready/, 60000);
      await answerBox('Update Available', 'Escape');
    } finally {
      await automatic.stop();
    }
  } finally {
    await program.stop();
    server.close();
    plain.close();
    for (const socket of stalled) socket.destroy();
    stall.close();
    await display.stop();
    home.cleanup();
    removeTempFolder(work);
  }
});
