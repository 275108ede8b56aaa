// The Linux release package from CPack, end to end: its name is one the download mirror serves, it
// holds the program with its data folder, a desktop entry and a README, the unpacked program runs
// as an installed copy, and a server with the package in its downloads folder offers it on the
// landing page and sends it with the size and digest of its manifest.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BINARY, axeViolations, freePort, launchBrowser, startServer } from './harness.mjs';

const BUILD_DIR = process.env.BW_BUILD_DIR || join(BINARY, '..');
const CPACK = process.env.CPACK || 'cpack';

let work;
let packagePath;
let packageName;

before(() => {
  work = mkdtempSync(join(tmpdir(), 'bw-package-'));
  execFileSync(CPACK, ['-G', 'TGZ', '--config', join(BUILD_DIR, 'CPackConfig.cmake'), '-B', join(work, 'out')], {
    stdio: 'pipe',
  });
  const built = readdirSync(join(work, 'out')).filter((n) => n.endsWith('.tar.gz'));
  assert.equal(built.length, 1, `one package: ${built}`);
  packageName = built[0];
  packagePath = join(work, 'out', packageName);
});

after(() => rmSync(work, { recursive: true, force: true }));

test('the package is named for the mirror and holds the program, its data, a desktop entry and a README', () => {
  assert.match(packageName, /^Brightwick-Linux-\d+(\.\d+)+\.tar\.gz$/);
  const top = packageName.replace(/\.tar\.gz$/, '');
  const listing = execFileSync('tar', ['-tzf', packagePath], { encoding: 'utf8' }).split('\n');
  for (const entry of [
    'brightwick',
    'README.txt',
    'brightwick.desktop',
    'velmora/content.json',
    'velmora/map.json',
    'velmora/MAP_SOURCES.md',
    'velmora/lang/en.json',
    'velmora/web/index.html',
  ])
    assert.ok(listing.includes(`${top}/${entry}`), `${entry} in ${listing.join(', ')}`);
  assert.ok(!listing.some((e) => /CMakeCache|\.o$|_tests$/.test(e)), 'nothing of the build tree');
  // Libraries that differ between distributions travel along.
  for (const lib of ['libfmt.so.', 'libdate-tz.so.', 'libutf8proc.so.', 'libwx_gtk3u_core-3.2.so.', 'libwx_baseu-3.2.so.'])
    assert.ok(listing.some((e) => e.startsWith(`${top}/lib/${lib}`)), `${lib} in lib/`);

  // Unpacked anywhere, the program is an installed copy that finds its data folder beside itself.
  const unpacked = join(work, 'unpacked');
  mkdirSync(unpacked);
  execFileSync('tar', ['-xzf', packagePath, '-C', unpacked]);
  const program = join(unpacked, top, 'brightwick');
  assert.ok(statSync(program).mode & 0o111, 'executable');
  const help = execFileSync(program, ['--help'], { encoding: 'utf8', env: { ...process.env, BW_DEVELOPMENT: '' } });
  assert.match(help, /--console/);
  const desktop = readFileSync(join(unpacked, top, 'brightwick.desktop'), 'utf8');
  assert.match(desktop, /^\[Desktop Entry\]$/m);
  // The entry starts the windowed launcher, not the text client in a terminal.
  assert.match(desktop, /^Exec=.*brightwick"' sh %k$/m);
  assert.match(desktop, /^Terminal=false$/m);
});

test('the unpacked program serves its own game page', async () => {
  const top = packageName.replace(/\.tar\.gz$/, '');
  const program = join(work, 'unpacked', top, 'brightwick');
  const folder = mkdtempSync(join(tmpdir(), 'bw-installed-'));
  const port = await freePort();
  const { spawn } = await import('node:child_process');
  const env = { ...process.env, BW_DEVELOPMENT: '', LANG: 'pl_PL.UTF-8' };
  delete env.BW_SMTP_HOST;
  const child = spawn(program, ['--server', '--data', join(folder, 'b.db'), '--port', '0', '--web-port', String(port)], {
    cwd: folder,
    env,
    stdio: 'ignore',
  });
  try {
    let page;
    for (let i = 0; i < 200 && !page; i++) {
      try {
        const r = await fetch(`http://127.0.0.1:${port}/graj`);
        if (r.status === 200) page = await r.text();
      } catch {
        await new Promise((ok) => setTimeout(ok, 50));
      }
    }
    assert.ok(page && page.includes('window.BW_LANG_EN = '), 'the game page of the package, with its catalogue');
  } finally {
    child.kill('SIGTERM');
    await new Promise((ok) => child.on('exit', ok));
    rmSync(folder, { recursive: true, force: true });
  }
});

test('a server with the package in its downloads folder offers it with the right size and digest', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'bw-web-'));
  mkdirSync(join(dir, 'data', 'downloads'), { recursive: true });
  copyFileSync(packagePath, join(dir, 'data', 'downloads', packageName));
  // An older package beside it must not be offered.
  copyFileSync(packagePath, join(dir, 'data', 'downloads', 'Brightwick-Linux-0.0.1.tar.gz'));
  const server = await startServer({ dir });
  const browser = await launchBrowser();
  try {
    const bytes = readFileSync(packagePath);
    const digest = createHash('sha256').update(bytes).digest('hex');
    const manifest = await (await fetch(`${server.url}/pobierz/najnowsza.json`)).json();
    const version = packageName.match(/Linux-(.*)\.tar\.gz$/)[1];
    assert.deepEqual(manifest, {
      version,
      files: { linux: { name: packageName, version, size: bytes.length, sha256: digest, url: `/pobierz/${packageName}` } },
    });

    const context = await browser.newContext({ acceptDownloads: true });
    const page = await context.newPage();
    await page.goto(`${server.url}/?lang=en`);
    const cards = page.locator('.dl-grid .card');
    assert.equal(await cards.count(), 1, 'only the Linux card');
    const link = page.getByRole('link', { name: /^Download for Linux/ });
    assert.equal(await link.getAttribute('href'), `/pobierz/${packageName}`);
    const megabytes = Math.max(1, Math.round(bytes.length / 1e6));
    assert.match(await cards.innerText(), new RegExp(`\\.tar\\.gz package, version ${version.replace(/\./g, '\\.')}, ${megabytes} MB`));
    const violations = await axeViolations(page);
    assert.deepEqual(violations, [], violations.join('\n'));

    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    assert.equal(download.suggestedFilename(), packageName);
    const saved = join(dir, 'saved.tar.gz');
    await download.saveAs(saved);
    const got = readFileSync(saved);
    assert.equal(got.length, bytes.length);
    assert.equal(createHash('sha256').update(got).digest('hex'), digest);

    const old = await fetch(`${server.url}/pobierz/Brightwick-Linux-0.0.1.tar.gz`);
    assert.equal(old.status, 404);
    await context.close();
  } finally {
    await browser.close();
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
