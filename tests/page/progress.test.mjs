// The progress bar, the percentage and the time line of a running job.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, snapshot, settle, LOADED_OK } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

test('fmtT writes seconds as s, min and h', async () => {
  const { page, context } = await openPage(browser);
  const cases = [[0, '0 s'], [59.4, '59 s'], [59.5, '1 min 0 s'], [125, '2 min 5 s'], [179.4, '2 min 59 s'],
    [179.6, '3 min'], [3599, '59 min'], [3600, '1 h 0 min'], [3725, '1 h 2 min'], [90061, '25 h 1 min'],
    [-5, '0 s'], [-0.4, '0 s']];
  const got = await page.evaluate(list => list.map(([s]) => fmtT(s)), cases);
  assert.deepEqual(got, cases.map(c => c[1]));
  await context.close();
});

test('setProgress limits the fraction and writes the percentage and the bar width', async () => {
  const { page, context } = await openPage(browser);
  const cases = [[1.7, '100 %', 100], [-1, '0 %', 0], [0.6234, '62 %', 62.3], [0.005, '1 %', 0.5], [0.0049, '0 %', 0.5], [1, '100 %', 100]];
  for (const [f, pct, width] of cases) {
    const got = await page.evaluate(v => { setProgress(v); return [pct.textContent, parseFloat(bar.style.width)]; }, f);
    assert.deepEqual(got, [pct, width], `setProgress(${f})`);
  }
  await context.close();
});

// A job started at a paused clock, with progress reported after `at` seconds and the line read
// when the page's once-a-second timer next writes it (or, with `now`, at that very moment).
const TIME_LINE = [
  { lang: 'en', f: '0.5000', at: 59, read: 60, want: 'about 1 min 0 s left  ·  1 min 0 s elapsed' },
  { lang: 'en', f: '0.0200', at: 19, read: 20, want: 'estimating time …  ·  20 s elapsed' },
  { lang: 'en', f: '0.5000', at: 7, now: 7.9, want: 'estimating time …  ·  8 s elapsed' },
  { lang: 'en', f: '0.5000', at: 7, read: 8, want: 'about 8 s left  ·  8 s elapsed' },
  { lang: 'en', f: '0.0300', at: 9, read: 10, want: 'about 5 min left  ·  10 s elapsed' },
  { lang: 'de', f: '0.5000', at: 124, read: 125, want: 'noch etwa 2 min 5 s  ·  2 min 5 s vergangen' },
  { lang: 'en', f: '0.5000', at: 124, read: 125, want: 'about 2 min 5 s left  ·  2 min 5 s elapsed' },
];

for (const c of TIME_LINE) {
  test(`time line (${c.lang}) at ${c.f} after ${c.now ?? c.read} s: ${c.want}`, async () => {
    const { page, context } = await openPage(browser, { clock: true, query: c.lang === 'en' ? '' : '?lang=' + c.lang });
    const start = await page.evaluate(() => Date.now()) + 1000;
    await page.clock.pauseAt(start);
    await page.click('#choose');
    await page.evaluate(() => { window.__host.analysed = true; });
    await page.evaluate(LOADED_OK);
    await settle(page);
    await page.click('#start');
    assert.match((await snapshot(page)).eta, /^(estimating time …|Restzeit wird berechnet …)  ·  0 s (elapsed|vergangen)$/);
    await page.clock.runFor(c.at * 1000);
    await page.evaluate(`onProgress(${c.f},"Encoding (1280×720) …")`);
    if (c.now !== undefined) {
      await page.clock.runFor((c.now - c.at) * 1000);
      await page.evaluate(() => updEta());
    } else {
      await page.clock.runFor((c.read - c.at) * 1000);
    }
    assert.equal((await snapshot(page)).eta, c.want);
    await page.evaluate('onFinished(false,"Cancelled. Nothing was saved.",false)');
    assert.equal((await snapshot(page)).eta, '', 'the line is emptied when the job ends');
    await page.clock.runFor(3000);
    assert.equal((await snapshot(page)).eta, '', 'and the timer is stopped');
    await context.close();
  });
}

test('the preview of a running job counts on from 4 min', async () => {
  const { page, context } = await openPage(browser, { clock: true, facade: false, query: '?demo=running' });
  const s = await snapshot(page);
  assert.equal(s.eta, 'about 2 min 34 s left  ·  4 min elapsed');
  assert.deepEqual([s.pct, s.running, s.cancel, s.choose], ['62 %', true, true, false]);
  await page.clock.runFor(60000);
  assert.equal((await snapshot(page)).eta, 'about 3 min left  ·  5 min elapsed');
  await context.close();
});

test('during a correction the bar never falls back and the time left is that encode\'s own', async () => {
  const { page, context } = await openPage(browser, { clock: true });
  const start = await page.evaluate(() => Date.now()) + 1000;
  await page.clock.pauseAt(start);
  await page.click('#choose');
  await page.evaluate(() => { window.__host.analysed = true; });
  await page.evaluate(LOADED_OK);
  await settle(page);
  await page.click('#start');
  await page.clock.runFor(600000);
  // The host's reports: the first encode ended at 0.85, the correction is half done after 100 s.
  await page.evaluate('onProgress(0.85,"Encoding (1280×720) …",0.0)');
  await page.evaluate('onProgress(0.83,"Size correction 1: encoding …",-1.0)');
  let s = await snapshot(page);
  assert.equal(s.pct, '85 %', 'a lower fraction does not move the bar back');
  assert.match(s.eta, /^estimating time …  ·  10 min elapsed$/);
  await page.evaluate('onProgress(0.88,"Size correction 1: encoding …",100.0)');
  s = await snapshot(page);
  assert.equal(s.eta, 'about 1 min 40 s left  ·  10 min elapsed');
  // Counted down between reports, and never to 0 while the encode runs.
  await page.clock.runFor(200000);
  s = await snapshot(page);
  assert.equal(s.eta, 'about 1 s left  ·  13 min elapsed');
  assert.notEqual(s.pct, '100 %');
  await context.close();
});

test('a notice of the host shows where the result was saved', async () => {
  const { page, context } = await openPage(browser);
  await page.evaluate('onNotice("The result is saved here: /home/u/Videos/clip_Brevona_25MB.mp4")');
  const s = await snapshot(page);
  assert.deepEqual([s.status, s.statusClass], ['The result is saved here: /home/u/Videos/clip_Brevona_25MB.mp4', 'status ok']);
  await context.close();
});
