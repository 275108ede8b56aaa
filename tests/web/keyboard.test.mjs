// The browser game with the keyboard alone: from the address bar to a club with stock, every step
// reached with Tab, typed, and sent with Enter or Space; no mouse, no clicks by script. Focus must land
// where a screen reader user continues: the next field, the new page's heading, or the message.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startServer } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('a whole first day by keyboard alone', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => d.accept());

  const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id);
  // Tabs forward until the element with `id` has focus; fails when it is not in the tab order.
  async function tabTo(id, limit = 80) {
    for (let i = 0; i < limit; i++) {
      if ((await focused()) === id) return;
      await page.keyboard.press('Tab');
    }
    assert.fail(`#${id} never got the focus by Tab (last: #${await focused()})`);
  }
  const waitFocus = (ids) =>
    page.waitForFunction((list) => list.includes(document.activeElement && document.activeElement.id), ids);

  await page.goto(`${server.url}/graj`);
  await page.waitForSelector('#email');

  // The skip link is the first thing in the page and leads to the content.
  assert.deepEqual(
    await page.evaluate(() => {
      const first = document.body.querySelector('a, button, input, select, textarea');
      return [first.className, first.getAttribute('href'), first.textContent.trim() !== ''];
    }),
    ['skip', '#main', true],
  );

  await tabTo('email');
  await page.keyboard.type('klawiatura@example.pl');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#code');
  await tabTo('code');
  await page.keyboard.type(await server.codeFor('klawiatura@example.pl'));
  await page.keyboard.press('Enter');
  await page.waitForSelector('#uname');
  await tabTo('uname');
  await page.keyboard.type('Klawisz');
  await page.keyboard.press('Enter');

  await page.waitForSelector('#clubName');
  await tabTo('clubName');
  await page.keyboard.type('Bez Myszy');
  await tabTo('startCity');
  // A select changes with the arrow keys; any start city will do.
  await page.keyboard.press('ArrowDown');
  await tabTo('found');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#tab-pulpit[aria-current="page"]');
  await waitFocus(['pageTitle']);
  assert.match(await page.textContent('#page'), /Bez Myszy/);

  // To the stock page with Space on its tab, then buy beer with Enter in the quantity field.
  await tabTo('tab-magazyn');
  await page.keyboard.press(' ');
  await page.waitForSelector('#tab-magazyn[aria-current="page"]');
  await waitFocus(['pageTitle']);
  await tabTo('qty-piwo', 200);
  await page.keyboard.type('30');
  await tabTo('buy-piwo');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('status').textContent !== '');
  assert.equal(await page.textContent('#alert'), '', 'the purchase went through');

  // A refusal by keyboard: the message is announced at once and the typed text stays.
  await tabTo('qty-piwo', 200);
  await page.keyboard.press('ControlOrMeta+a');
  await page.keyboard.type('sto');
  await tabTo('buy-piwo');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('alert').textContent !== '');
  assert.equal(await page.inputValue('#qty-piwo'), 'sto');

  assert.deepEqual(errors, [], 'no script errors');
  await page.close();
});
