// The page from the keyboard alone: the language menu, the about box, the focus after a cancel,
// a visible focus ring on every Tab stop, and Tab coming round inside the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, settle, LOADED_OK } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

async function withPage(fn, options) {
  const { page, context, errors } = await openPage(browser, options);
  try {
    await fn(page);
    assert.deepEqual(errors, [], 'the page raised no error');
  } finally {
    await context.close();
  }
}

const focused = page => page.evaluate(() => {
  const a = document.activeElement;
  return a?.id || a?.dataset?.l || a?.tagName;
});
const menuOpen = page => page.evaluate(() => document.getElementById('lang').classList.contains('open'));

for (const key of ['Enter', ' ']) {
  test(`the language menu opens with ${key === ' ' ? 'Space' : key}, moves with the arrows and picks with Enter`, () => withPage(async page => {
    await page.focus('#lb');
    await page.keyboard.press(key);
    assert.equal(await menuOpen(page), true);
    assert.equal(await focused(page), 'en', 'the focus is on the current language');
    assert.equal(await page.getAttribute('#lb', 'aria-expanded'), 'true');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(page), 'nl');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(page), 'de');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(page), 'ar', 'the arrows wrap around');
    await page.keyboard.press('Home');
    assert.equal(await focused(page), 'en');
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await settle(page);
    assert.equal(await menuOpen(page), false);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'tr');
    assert.equal(await focused(page), 'lb', 'the focus goes back to the button');
    assert.equal(await page.getAttribute('#lb', 'aria-expanded'), 'false');
  }));
}

test('the language menu closes with Escape and when the focus leaves it', () => withPage(async page => {
  await page.focus('#lb');
  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Escape');
  assert.equal(await menuOpen(page), false);
  assert.equal(await focused(page), 'lb');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en', 'Escape picks nothing');
  await page.keyboard.press('Enter');
  assert.equal(await menuOpen(page), true);
  // Tab past the last language leaves the menu.
  for (let i = 0; i < 12; i++) await page.keyboard.press('Tab');
  assert.equal(await menuOpen(page), false);
  assert.equal(await focused(page), 'choose');
}));

test('the about box keeps the focus inside until it is closed, then gives it back', () => withPage(async page => {
  await page.focus('#about');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.equal(await focused(page), 'abClose');
  const seen = new Set();
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press(i % 2 ? 'Shift+Tab' : 'Tab');
    seen.add(await focused(page));
  }
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Tab');
    seen.add(await focused(page));
  }
  assert.deepEqual([...seen].sort(), ['abBody', 'abClose']);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => ov.classList.contains('hide')), true);
  assert.equal(await focused(page), 'about');
}));

test('after a cancel the focus moves on to compress', () => withPage(async page => {
  await page.click('#choose');
  await page.evaluate(() => { window.__host.analysed = true; });
  await page.evaluate(LOADED_OK);
  await settle(page);
  await page.click('#start');
  await page.focus('#cancel');
  await page.keyboard.press('Enter');
  await page.evaluate('onFinished(false,"Cancelled. Nothing was saved.",false)');
  await settle(page);
  assert.equal(await focused(page), 'start');
}));

test('every Tab stop shows a focus ring', () => withPage(async page => {
  await page.click('#choose');
  await page.evaluate(() => { window.__host.analysed = true; });
  await page.evaluate(LOADED_OK);
  await settle(page);
  await page.evaluate(() => document.activeElement.blur());
  const stops = [];
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(() => {
      const a = document.activeElement;
      if (!a || a === document.body) return null;
      const s = getComputedStyle(a);
      return { name: a.id || a.dataset.l || a.className, ring: s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0 };
    });
    if (!stop) continue;
    if (stops.some(s => s.name === stop.name)) break;
    stops.push(stop);
  }
  assert.ok(stops.length >= 8, `only ${stops.length} Tab stops`);
  assert.deepEqual(stops.filter(s => !s.ring).map(s => s.name), [], 'stops without a visible ring');
}));

test('the whole language list shows at the smallest window, the last language included', () => withPage(async page => {
  await page.click('#lb');
  const fit = await page.evaluate(() => {
    const list = document.querySelector('.lp');
    const last = document.querySelector('.lo[data-l="ar"]').getBoundingClientRect();
    return { scrolls: list.scrollHeight > list.clientHeight, inside: last.bottom <= list.getBoundingClientRect().bottom && last.bottom <= innerHeight };
  });
  assert.deepEqual(fit, { scrolls: false, inside: true });
}, { viewport: { width: 720, height: 680 } }));

// Past the last control the focus would leave the page for the window itself, a stop where
// nothing shows it; it comes round to the first control instead, in every state of the window.
test('Tab comes round from the last control to the first and Shift+Tab back, with no stop outside', () => withPage(async page => {
  const cycle = async key => {
    const stops = [];
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press(key);
      const at = await page.evaluate(() => {
        const a = document.activeElement;
        if (!a || a === document.body || a === document.documentElement) return 'nothing';
        return a.id || a.dataset.l || a.className;
      });
      if (stops.includes(at)) break;
      stops.push(at);
    }
    return stops;
  };
  const states = {
    'no file': async () => {},
    ready: async () => {
      await page.click('#choose');
      await page.evaluate(() => { window.__host.analysed = true; });
      await page.evaluate(LOADED_OK);
    },
    running: async () => page.click('#start'),
    finished: async () => page.evaluate(`onProgress(1,'');onFinished(true,"Done.",true,"23.91 MB")`),
  };
  for (const [name, enter] of Object.entries(states)) {
    await enter();
    await settle(page);
    await page.focus('#about');
    const forward = await cycle('Tab');
    assert.equal(forward[0], 'lb', `${name}: after the about link`);
    assert.ok(!forward.includes('nothing'), `${name}: ${forward.join(' ')}`);
    assert.equal(forward.at(-1), 'about', `${name}: round to the about link again`);
    await page.focus('#lb');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(page), 'about', `${name}: Shift+Tab from the first control`);
  }
}));
