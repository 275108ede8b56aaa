// The browser game played in Chromium against a real server: login by a logged code, founding a
// club, the day's actions, the player market with a second player, an attack, a test-clock night
// with its live log and report, English, sounds, and what a lost server looks like. Every screen
// is checked with axe and photographed at phone and desktop widths (BW_SCREENSHOTS keeps them).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { api, axeViolations, launchBrowser, screenshotDir, startServer } from './harness.mjs';

// Seconds since the epoch of today's `hour`:00 in Warsaw.
function warsawToday(hour) {
  const now = Date.now();
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat('en-GB', {
      timeZone: 'Europe/Warsaw', hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit',
      hour: '2-digit', minute: '2-digit', second: '2-digit',
    }).formatToParts(new Date(now)).map((p) => [p.type, p.value]),
  );
  const sinceMidnight = Number(parts.hour) * 3600 + Number(parts.minute) * 60 + Number(parts.second);
  return Math.floor(now / 1000) - sinceMidnight + hour * 3600;
}

const NOON = warsawToday(12);
const NIGHT = warsawToday(22);

let server, browser, page, clockFile, dir;
const pageErrors = [];
const shots = screenshotDir();

function setClock(t) {
  writeFileSync(clockFile, String(t));
}

// Signs a player up and founds a club through the API, as the other player at the same server.
async function rival(email, username, city) {
  await api(server, { action: 'request_code', email });
  const code = await server.codeFor(email);
  const verified = await api(server, { action: 'verify_code', email, code });
  const registered = await api(server, { action: 'register', signup: verified.signup, username });
  assert.ok(registered.ok, JSON.stringify(registered));
  const session = registered.session;
  const founded = await api(server, { action: 'new_game', session, name: 'Klub Rywala', city });
  assert.ok(founded.ok, JSON.stringify(founded));
  return session;
}

async function text(selector) {
  return (await page.textContent(selector)) || '';
}

// The message of the last action (success or error), once it has appeared.
async function message() {
  await page.waitForFunction(() => (document.getElementById('status').textContent || document.getElementById('alert').textContent) !== '');
  return (await text('#status')) + (await text('#alert'));
}

async function act(selector) {
  await page.evaluate(() => {
    document.getElementById('status').textContent = '';
    document.getElementById('alert').textContent = '';
  });
  await page.click(selector);
  return message();
}

async function openTab(name) {
  await page.click(`#tab-${name}`);
  await page.waitForFunction((n) => document.querySelector(`#tab-${n}[aria-current="page"]`), name);
}

// axe on the page as it stands, then a phone and a desktop photograph.
async function check(name) {
  const found = await axeViolations(page);
  assert.deepEqual(found, [], `axe on ${name}:\n${found.join('\n')}`);
  for (const width of [360, 1280]) {
    await page.setViewportSize({ width, height: 900 });
    await page.screenshot({ path: join(shots, `${name}-${width}.png`), fullPage: true });
  }
  await page.setViewportSize({ width: 1280, height: 900 });
}

async function money() {
  const header = await text('#hdr .money');
  return Number(header.replace(/[^\d-]/g, ''));
}

describe('browser game', () => {
  let rivalSession;

  before(async () => {
    // The night cycle reads the time from a file in the server's folder, so a night can be moved along.
    dir = mkdtempSync(join(tmpdir(), 'bw-web-game-'));
    clockFile = join(dir, 'clock.txt');
    setClock(NOON);
    server = await startServer({
      dir,
      env: { BW_TEST_CLOCK_FILE: clockFile, BW_TEST_NIGHT_PASS: '0.05', BW_RATE_LIMIT: 1000, BW_RATE_BURST: 1000 },
      balance: { NIGHT_START_HOUR: 22, NIGHT_HOURS: 8, NEWBIE_PROTECTION_DAYS: 0 },
    });
    browser = await launchBrowser();
    page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('dialog', (d) => d.accept());
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('logs in with a code from the server log, shows refusals and chooses a player name', async () => {
    await page.goto(`${server.url}/graj`);
    await page.waitForSelector('#email');
    await check('login');
    // Anything typed is sent; the server's own text comes back as an assertive message.
    await page.fill('#email', 'not an address');
    assert.match(await act('#sendCode'), /Podaj poprawny adres e-mail/);
    assert.equal(await page.inputValue('#email'), 'not an address', 'what was typed stays');
    await page.fill('#email', 'gracz@example.pl');
    assert.match(await act('#sendCode'), /Wysłaliśmy kod na adres gracz@example.pl/);
    await page.waitForSelector('#code');
    await check('code');
    await page.fill('#code', '000000');
    assert.match(await act('#verify'), /Zły kod/);
    await page.fill('#code', (await server.codeFor('gracz@example.pl')).split('').join(' '));
    await page.click('#verify');
    await page.waitForSelector('#uname');
    await check('player-name');
    await page.fill('#uname', 'x');
    assert.match(await act('#register'), /Nazwa gracza: 3-20 znaków/);
    await page.fill('#uname', 'Gracz_Web');
    await page.click('#register');
    await page.waitForSelector('#clubName');
    await page.waitForSelector('#startCity');
    await check('new-club');
    assert.ok(await page.evaluate(() => localStorage.getItem('bw_session')), 'the session is remembered');
  });

  it('founds a club in the chosen city and shows the dashboard', async () => {
    await page.fill('#clubName', 'Neon Web');
    await page.selectOption('#startCity', 'krakow');
    await page.click('#found');
    await page.waitForSelector('#tab-pulpit[aria-current="page"]');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pageTitle', 'focus goes to the new heading');
    assert.match(await text('#page'), /Kraków/);
    assert.match(await text('#page'), /Reputacja: 30 na 100, lokal jakich wiele/);
    assert.match(await text('#hdr'), /Do rozpoczęcia nocy \(22:00\): (9|10) godz\./);
    await check('dashboard');
    rivalSession = await rival('rywal@example.pl', 'Rywal', 'krakow');
  });

  it('a reload keeps the session and returns to the club', async () => {
    await page.reload();
    await page.waitForSelector('#tab-pulpit');
    assert.match(await text('#hdr'), /Neon Web/);
  });

  it('hires, buys stock, sets a price and buys an upgrade', async () => {
    await openTab('personel');
    await check('staff');
    const candidate = await page.getAttribute('#page button[id^="hire-"]', 'id');
    const before = await money();
    assert.ok((await act(`#${candidate}`)).length > 0);
    assert.equal(await page.locator('#page button[id^="fire-"]').count(), 1, 'the candidate is now on the staff');
    assert.ok((await money()) < before, 'the advance was paid');

    await openTab('magazyn');
    await page.fill('#qty-piwo', '40');
    const cash = await money();
    await act('#buy-piwo');
    assert.ok((await money()) < cash);
    assert.match(await text('#page'), /Dostawy w drodze|40/);
    await page.fill('#qty-piwo', 'dużo');
    assert.match(await act('#buy-piwo'), /Niepoprawne parametry/, 'a bad quantity gets the server\'s refusal');
    await page.fill('#price-piwo', '15');
    await act('#setprice-piwo');
    assert.match(await page.textContent('#page tr:has(#buy-piwo)'), /15 NC/);
    await check('stock');

    await openTab('ulepszenia');
    await check('upgrades');
    const upgrade = await page.getAttribute('#page button[id^="up-"]', 'id');
    await act(`#${upgrade}`);
    assert.match(await page.textContent(`#page tr:has-text("MASZ"), #page tr:has-text("poziom 1 z")`), /MASZ|poziom 1 z/);
  });

  it('renders the other day pages without faults', async () => {
    for (const name of ['uslugi', 'lokal', 'policja', 'wiadomosci', 'konto']) {
      await openTab(name);
      await check(name);
    }
    await openTab('mapa');
    await page.waitForSelector('#mapList button');
    await check('map-district');
    // An object's actions open under its list entry: the nearest shop becomes the club's supplier.
    const shop = page.locator('#mapList button[id^="mapitem-"]', { hasText: /^Sklep: / }).first();
    const shopId = (await shop.getAttribute('id')).slice('mapitem-'.length);
    await shop.click();
    assert.equal(await shop.getAttribute('aria-expanded'), 'true');
    const said = await act(`#mapli-${shopId} button[id^="mapact-"]`);
    assert.ok(said.length > 0 && (await text('#alert')) === '', `the shop action answered: ${said}`);
    await page.waitForSelector(`#mapitem-${shopId}`);
    await page.click('#mapCountry');
    await page.waitForSelector('#mapitem-krakow');
    assert.match(await text('#page'), /Miasta \(\d+\), od najbliższego/);
    await check('map-country');
    await page.click('#mapitem-krakow');
    await page.waitForFunction(() => /Dzielnice: Kraków/.test(document.getElementById('page').textContent));
    await check('map-city');
  });

  it('trades on the player market with a second player', async () => {
    // The deliveries arrive an hour later.
    await api(server, { action: 'buy_stock', session: rivalSession, product: 'wodka', qty: 20 });
    setClock(NOON + 3600);
    await openTab('rynek');
    await page.waitForSelector('#sellBtn');
    await page.selectOption('#sellProduct', 'piwo');
    await page.fill('#sellQty', '10');
    await page.fill('#sellPrice', '6');
    await act('#sellBtn');
    assert.match(await text('#page'), /twoja oferta/);
    let offers = (await api(server, { action: 'market', session: rivalSession })).market;
    const mine = offers.find((o) => o.seller === 'Gracz_Web');
    assert.ok(mine, JSON.stringify(offers));
    const bought = await api(server, { action: 'market_buy', session: rivalSession, offer: mine.id, qty: 4 });
    assert.ok(bought.ok, JSON.stringify(bought));

    const listed = await api(server, { action: 'market_sell', session: rivalSession, product: 'wodka', qty: 5, price: 12 });
    assert.ok(listed.ok, JSON.stringify(listed));
    await page.click('#marketRefresh');
    await page.waitForSelector('#page button[id^="mbuy-"]');
    await check('market');
    const offerButton = await page.getAttribute('#page button[id^="mbuy-"]', 'id');
    const stock = (await page.evaluate(() => club.inventory.wodka)) || 0;
    await act(`#${offerButton}`);
    assert.equal(await page.evaluate(() => club.inventory.wodka), stock + 5, 'an empty quantity buys the whole offer');
  });

  it('attacks a rival by player name from the ranking page', async () => {
    await openTab('ranking');
    await page.waitForSelector('#atkName');
    await page.waitForFunction(() => /Rywal/.test(document.getElementById('page').textContent));
    await check('ranking');
    assert.match(await text('#page'), /Twoje miejsce: \d z 2\./);
    await page.fill('#atkName', 'nikt_taki');
    assert.match(await act('#atkGo'), /Nie ma takiego gracza/);
    await page.fill('#atkName', 'rywal');
    await page.selectOption('#atkMethod', 'czarny_pr');
    assert.match(await act('#atkGo'), /Atak (udany|nieudany)/);
  });

  it('follows a test-clock night: the live log grows and the report follows', async () => {
    await openTab('noc');
    setClock(NIGHT + 1);
    await server.waitFor('Noc się zaczęła (22:00)');
    setClock(NIGHT + 3600);
    const logLines = () => page.evaluate(() => (club.night && club.night.log ? club.night.log.length : 0));
    let lines = 0;
    for (let i = 0; i < 100 && lines === 0; i++) {
      await page.click('#nightRefresh');
      await page.waitForTimeout(100);
      lines = await logLines();
    }
    assert.ok(lines > 0, 'the night log has lines');
    assert.match(await text('#logTitle'), /Log nocy na żywo/);
    assert.equal(await page.locator('#nightLog li').count(), lines);
    assert.match(await text('#hdr'), /Noc trwa do 06:00/);
    await check('night');
    setClock(NIGHT + 3 * 3600);
    let more = lines;
    for (let i = 0; i < 100 && more <= lines; i++) {
      await page.click('#nightRefresh');
      await page.waitForTimeout(100);
      more = await logLines();
    }
    assert.ok(more > lines, `the log grows (${lines} -> ${more})`);

    setClock(NIGHT + 8 * 3600 + 60);
    await server.waitFor('Noc się skończyła');
    for (let i = 0; i < 100 && !(await page.$('#lastReport')); i++) {
      await page.click('#nightRefresh');
      await page.waitForTimeout(100);
    }
    assert.match(await text('#lastReport'), /Raport z nocy 1/);
    assert.match(await text('#lastReport'), /Wynik nocy: [+−]/);
    await check('report');
  });

  it('restocks to last night\'s demand with one question and ordinary purchases', async () => {
    await openTab('magazyn');
    const onTheWay = (c, key) => (c.deliveries || []).filter((d) => d.product === key).reduce((a, d) => a + d.qty, 0);
    const before = await page.evaluate(() => club);
    const need = {};
    for (const [key, sale] of Object.entries(before.last_report.sales)) {
      if (key === 'uslugi') continue;
      const missing = sale.wanted - ((before.inventory || {})[key] || 0) - onTheWay(before, key);
      if (missing > 0) need[key] = missing;
    }
    assert.ok(Object.keys(need).length > 0, 'the night left something missing');
    const asked = [];
    page.once('dialog', (d) => asked.push(d.message()));
    await page.click('#restock');
    await page.waitForFunction((n) => Object.keys(n).every((k) => (club.deliveries || []).some((d) => d.product === k)), need);
    assert.equal(asked.length, 1, 'one question');
    assert.match(asked[0], /^Kupić do popytu z ostatniej nocy: .+\? Razem [\d ]+ NC\.$/);
    const after = await page.evaluate(() => club);
    for (const [key, qty] of Object.entries(need))
      assert.equal(onTheWay(after, key) - onTheWay(before, key), qty, `${key}: exactly what was missing`);
    assert.ok(after.money < before.money);
    // Nothing is missing any more: the button says so and buys nothing.
    assert.match(await act('#restock'), /Nic nie trzeba/);
    assert.equal(await page.evaluate(() => club.money), after.money);
    await check('restock');
    await openTab('noc');
  });

  it('switches to English without a reload and asks the server for English texts', async () => {
    await page.click('#langBtn');
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    await page.waitForFunction(() => /Night/.test(document.getElementById('pageTitle').textContent));
    assert.match(await text('#tab-pulpit'), /Dashboard/);
    await openTab('pulpit');
    assert.match(await text('#page'), /Reputation: \d+ out of 100/);
    // A server text of the snapshot comes in English too.
    assert.match(await text('#page'), /Your club: Kraków/);
    await check('english');
    await page.reload();
    await page.waitForSelector('#tab-pulpit');
    assert.match(await text('#tab-pulpit'), /Dashboard/, 'the choice is remembered');
    await page.click('#langBtn');
    await page.waitForFunction(() => document.documentElement.lang === 'pl');
  });

  it('the sound recipes have the lengths of their tones and pick sounds by reply', async () => {
    const found = await page.evaluate(() => ({
      buy: renderSamples('buy').length,
      gameOver: renderSamples('game_over').length,
      failedAttack: sound.choose('attack', { ok: false }, 0),
      missedAttack: sound.choose('attack', { ok: true, success: false }, 0),
      badNight: sound.choose('state', { ok: true, club: { unread: 1, notifications: [{ text: 'Noc się skończyła. Przychód 10 NC, wynik -300 NC.' }] } }, 0),
      raid: sound.choose('state', { ok: true, club: { unread: 2, notifications: [{ text: 'x' }, { text: 'KONTROLA POLICJI! Kara' }] } }, 1),
      hire: sound.choose('hire', { ok: true, club: { unread: 0 } }, 0),
    }));
    assert.deepEqual(found, {
      buy: Math.floor(0.22 * 22050),
      gameOver: Math.floor((2.2 + 0.02) * 22050),
      failedAttack: 'error',
      missedAttack: 'attack_fail',
      badNight: 'report_bad',
      raid: 'raid',
      hire: 'hire',
    });
  });

  it('the four music files are served as MP3 and the game plays them', async () => {
    const served = await page.evaluate(async () => {
      const out = {};
      for (const name of PLAYLIST) {
        const r = await fetch('/music/' + name);
        out[name] = [r.status, r.headers.get('content-type'), (await r.arrayBuffer()).byteLength > 100000];
      }
      return out;
    });
    for (const name of ['space_ranger.mp3', 'root_of_all_evil.mp3', 'oldskool.mp3', 'potential_rap.mp3'])
      assert.deepEqual(served[name], [200, 'audio/mpeg', true], name);
    // Music on from the third track: the element decodes it and its time runs.
    await page.evaluate(() => {
      sound.settings.music = true;
      sound.settings.music_volume = 0.1;
      sound.track = 2;
      sound.startMusic();
    });
    await page.waitForFunction(() => sound.audio && sound.audio.currentTime > 0.5, null, { timeout: 20000 });
    const playing = await page.evaluate(() => ({
      src: sound.audio.src.replace(/^.*\/music\//, ''),
      duration: sound.audio.duration,
      paused: sound.audio.paused,
      error: sound.audio.error,
    }));
    assert.equal(playing.src, 'oldskool.mp3');
    assert.ok(playing.duration >= 90, `duration ${playing.duration}`);
    assert.equal(playing.paused, false);
    assert.equal(playing.error, null);
    await page.evaluate(() => {
      sound.stopMusic();
      sound.settings.music = false;
    });
  });

  it('an expired session goes back to the login with the e-mail kept', async () => {
    await page.evaluate(() => { token = 'made-up'; openTab('ranking'); });
    await page.waitForSelector('#email');
    assert.match(await message(), /Sesja wygasła/);
    assert.equal(await page.inputValue('#email'), 'gracz@example.pl');
    assert.equal(await page.evaluate(() => localStorage.getItem('bw_session')), null);
  });

  it('a lost server is reported and not taken for a reply', async () => {
    await server.stop();
    await page.click('#sendCode');
    await page.waitForFunction(() => /Brak połączenia z serwerem/.test(document.getElementById('conn').textContent));
    assert.deepEqual(pageErrors, []);
  });
});
