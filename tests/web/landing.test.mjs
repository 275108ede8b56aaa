// The landing page in a real browser, in both languages: no accessibility violations, a skip link
// that works from the keyboard, headings in order, a ranking table a screen reader can read, a phone
// layout without sideways scrolling, and the downloads and Minecraft blocks as the settings make them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { api, axeViolations, launchBrowser, screenshotDir, signUp, startServer } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startServer({ env: { BW_MINECRAFT_VERSION: '1.21.4', BW_MINECRAFT_PORT: '1' } });
  // Two players with clubs, so the ranking has rows; one name needs escaping on the page.
  for (const [email, name, club] of [
    ['ala@example.com', 'Ala', 'Neon & <Noc>'],
    ['bob@example.com', 'Bob', 'Klub Bob'],
  ]) {
    const session = await signUp(server, email, name);
    const reply = await api(server, { action: 'new_game', session, name: club, city: 'krakow' });
    assert.equal(reply.ok, true, JSON.stringify(reply));
  }
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function open(path, width = 1280, extra = {}) {
  const context = await browser.newContext({ viewport: { width, height: 900 }, ...extra });
  const page = await context.newPage();
  const response = await page.goto(server.url + path);
  assert.equal(response.status(), 200);
  return { page, context };
}

for (const lang of ['pl', 'en']) {
  test(`landing page in ${lang}: accessible, keyboard-friendly, readable table`, async () => {
    const { page, context } = await open(`/?lang=${lang}`);
    try {
      assert.equal(await page.getAttribute('html', 'lang'), lang);
      assert.equal(await page.locator('script').count(), 0, 'the page needs no script');

      const violations = await axeViolations(page);
      assert.deepEqual(violations, [], violations.join('\n'));

      // Headings start at one h1 and never skip a level.
      const levels = await page.$$eval('h1,h2,h3,h4,h5,h6', (hs) => hs.map((h) => Number(h.tagName[1])));
      assert.equal(levels[0], 1);
      assert.equal(levels.filter((l) => l === 1).length, 1);
      levels.reduce((prev, level) => {
        assert.ok(level <= prev + 1, `h${level} after h${prev}: ${levels}`);
        return level;
      }, 0);

      // The skip link: first in the tab order, shown when focused, and it takes focus to the content.
      const skip = page.locator('a.skip');
      assert.ok(!(await skip.isVisible()) || (await skip.boundingBox()).y < 0, 'hidden until focused');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.className), 'skip');
      const box = await skip.boundingBox();
      assert.ok(box && box.y >= 0 && box.height > 20, `the focused skip link is on screen: ${JSON.stringify(box)}`);
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'main');

      // The ranking as a screen reader meets it: a table named by its caption, six column headers,
      // a row per club, player names as typed.
      const caption = lang === 'en' ? 'Top ten by reputation' : 'Pierwsza dziesiątka według reputacji';
      const table = page.getByRole('table', { name: caption });
      assert.equal(await table.count(), 1);
      assert.equal(await table.getByRole('columnheader').count(), 6);
      assert.equal(await table.getByRole('row').count(), 3);
      assert.equal(await table.getByRole('cell', { name: 'Neon & <Noc>' }).count(), 1);

      // The other language is one link away, marked with its language.
      const other = page.getByRole('link', { name: lang === 'en' ? 'Polski' : 'English' });
      assert.equal(await other.getAttribute('hreflang'), lang === 'en' ? 'pl' : 'en');

      // The Minecraft section: a configured version with the server down.
      const mc = page.locator('section.mc');
      assert.equal(await mc.count(), 1);
      assert.match(await mc.innerText(), lang === 'en' ? /Offline/ : /Wyłączony/);
      assert.match(await mc.innerText(), /Java Edition 1\.21\.4/);

      await page.screenshot({ path: join(screenshotDir(), `landing-${lang}-desktop.png`), fullPage: true });
    } finally {
      await context.close();
    }
  });
}

test('landing page on a phone: one column, no sideways scrolling, narrow columns hidden', async () => {
  const { page, context } = await open('/', 360, { isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
  try {
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow}px wider than the phone`);
    assert.equal(await page.locator('th.hide').first().isVisible(), false);
    assert.equal(await page.locator('td.hide').first().isVisible(), false);
    // Buttons are big enough to hit with a thumb and take the whole width.
    for (const button of await page.locator('.hero .btn').all()) {
      const box = await button.boundingBox();
      assert.ok(box.height >= 48 && box.width >= 300, JSON.stringify(box));
    }
    const violations = await axeViolations(page);
    assert.deepEqual(violations, [], violations.join('\n'));
    await page.screenshot({ path: join(screenshotDir(), 'landing-phone.png'), fullPage: true });
  } finally {
    await context.close();
  }
});

test('the language comes from Accept-Language when the address does not say', async () => {
  const { page, context } = await open('/', 1280, { locale: 'en-GB' });
  try {
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    await page.getByRole('link', { name: 'Polski' }).click();
    await page.waitForURL(/\?lang=pl$/);
    assert.equal(await page.getAttribute('html', 'lang'), 'pl');
  } finally {
    await context.close();
  }
});
