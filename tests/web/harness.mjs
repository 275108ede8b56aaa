// Shared pieces of the browser tests: the real game server as a child process on free loopback ports
// (log-only mailer, so login codes are read from its log), Debian's Chromium driven through
// playwright-core, axe-core run inside a page, and a few API calls for setting up players.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = resolve(here, '..', '..');
const require = createRequire(import.meta.url);

// The program under test: CTest passes the built binary; by hand, the default build folder.
export const BINARY = process.env.BRIGHTWICK || join(SOURCE_DIR, 'build', 'brightwick');
export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

export function freePort() {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.unref();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The shipped content with `balance` changed; no bots and the night twelve hours away unless the
// test says otherwise, so nothing moves while a test looks.
function writeContent(path, balance) {
  const content = JSON.parse(readFileSync(join(SOURCE_DIR, 'velmora', 'content.json'), 'utf8'));
  const warsawHour = Number(
    new Intl.DateTimeFormat('en-GB', { hour: 'numeric', hourCycle: 'h23', timeZone: 'Europe/Warsaw' }).format(
      new Date(),
    ),
  );
  content.balance.NIGHT_START_HOUR = (warsawHour + 12) % 24;
  content.balance.NIGHT_HOURS = 1;
  content.balance.BOTS = 0;
  Object.assign(content.balance, balance);
  writeFileSync(path, JSON.stringify(content, null, 2));
}

// Starts `brightwick --server` in a fresh folder. `env` adds to (or with null removes from) the
// environment; `balance` changes content constants; `args` are extra options.
export async function startServer({ env = {}, balance = {}, args = [], dir } = {}) {
  const folder = dir || mkdtempSync(join(tmpdir(), 'bw-web-'));
  mkdirSync(join(folder, 'data'), { recursive: true });
  writeContent(join(folder, 'content.json'), balance);
  const webPort = await freePort();
  const environment = { ...process.env, LANG: 'pl_PL.UTF-8', BW_DEVELOPMENT: '1' };
  for (const key of ['BW_SMTP_HOST', 'BW_LANG', 'LC_ALL', 'BW_GITHUB_TOKEN', 'BW_MINECRAFT', 'BW_FOOTBALL_KEY'])
    delete environment[key];
  for (const [key, value] of Object.entries(env)) {
    if (value === null) delete environment[key];
    else environment[key] = String(value);
  }
  const child = spawn(
    BINARY,
    [
      '--server', '--data', 'data/brightwick.db', '--port', '0', '--web-host', '127.0.0.1',
      '--web-port', String(webPort), '--content', 'content.json', ...args,
    ],
    { cwd: folder, env: environment, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((ok) => child.on('exit', (code, signal) => ok({ code, signal })));
  let done = false;
  exited.then(() => (done = true));

  const server = {
    folder,
    port: webPort,
    url: `http://127.0.0.1:${webPort}`,
    child,
    log: () => output,
    async waitFor(text, ms = 20000) {
      const end = Date.now() + ms;
      while (!output.includes(text)) {
        if (done || Date.now() > end) throw new Error(`no "${text}" in the server log:\n${output}`);
        await sleep(25);
      }
    },
    // The newest login code the server logged for `email` (waits for one to appear).
    async codeFor(email, after = 0) {
      const pattern = new RegExp(`Brak SMTP - kod \\(\\w+\\) dla ${email.replace(/[.+]/g, '\\$&')}: (\\d+)`, 'g');
      const end = Date.now() + 20000;
      for (;;) {
        const found = [...output.matchAll(pattern)];
        if (found.length > after) return found[found.length - 1][1];
        if (done || Date.now() > end) throw new Error(`no code for ${email} in the server log:\n${output}`);
        await sleep(25);
      }
    },
    codesSent(email) {
      return [...output.matchAll(new RegExp(`dla ${email.replace(/[.+]/g, '\\$&')}: `, 'g'))].length;
    },
    // Stops the server as an operator does (SIGTERM); it must end cleanly, with status 0.
    async stop() {
      const wasRunning = !done;
      if (wasRunning) {
        child.kill('SIGTERM');
        await Promise.race([exited, sleep(10000)]);
        if (!done) child.kill('SIGKILL');
      }
      const { code, signal } = await exited;
      if (!dir) rmSync(folder, { recursive: true, force: true });
      if (wasRunning && code !== 0)
        throw new Error(`the server ended with ${signal || 'status ' + code} on SIGTERM:\n${output.slice(-4000)}`);
    },
  };
  try {
    await server.waitFor('Serwer działa');
  } catch (e) {
    await server.stop();
    throw e;
  }
  return server;
}

// One POST to the API as the browser page sends it; the parsed reply.
export async function api(server, request) {
  const reply = await fetch(`${server.url}/api`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(request),
  });
  if (reply.status !== 200) throw new Error(`API status ${reply.status}`);
  return reply.json();
}

// A new player signed up through the API with a logged code; returns the session token (`session` of the requests).
export async function signUp(server, email, username) {
  const before = server.codesSent(email);
  let reply = await api(server, { action: 'request_code', email });
  if (!reply.ok) throw new Error(JSON.stringify(reply));
  const code = await server.codeFor(email, before);
  reply = await api(server, { action: 'verify_code', email, code });
  if (!reply.ok || !reply.needs_username) throw new Error(JSON.stringify(reply));
  reply = await api(server, { action: 'register', signup: reply.signup, username });
  if (!reply.ok) throw new Error(JSON.stringify(reply));
  return reply.session;
}

// Headless Chromium from Debian, started without any of its own network traffic (the machine's
// network is closed and the tests must not depend on it).
export async function launchBrowser() {
  const { chromium } = await import('playwright-core');
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
      // Music starts without a click, as it does for a returning player with music on.
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
}

const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// axe-core's findings on the page as it stands, WCAG 2.x A and AA plus best practices; each as
// "rule: nodes" so a failure says what and where.
export async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe !== 'undefined'))) await page.addScriptTag({ content: AXE_SOURCE });
  const result = await page.evaluate(async () =>
    window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
      resultTypes: ['violations'],
    }),
  );
  return result.violations.map(
    (v) => `${v.id} (${v.impact}): ${v.help}\n    ${v.nodes.map((n) => n.target.join(' ') + ' ' + (n.failureSummary || '').replace(/\s+/g, ' ')).join('\n    ')}`,
  );
}

// Where screenshots go: BW_SCREENSHOTS when set (to look at them), else a temporary folder.
export function screenshotDir() {
  const dir = process.env.BW_SCREENSHOTS || join(tmpdir(), 'bw-web-shots');
  mkdirSync(dir, { recursive: true });
  return dir;
}
