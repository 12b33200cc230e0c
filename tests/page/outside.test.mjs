// Files chosen from outside the dialog, as the host sends them: a file named on the command line
// or dropped on the window, the drop indication while a drag is over it, and the host's notices.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, snapshot, settle, calls, controls, CONTROLS, LOADED_OK, q } from './harness.mjs';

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

const send = (page, script) => page.evaluate(script).then(() => settle(page));
const shown = (page, id) => page.evaluate(i => !document.getElementById(i).classList.contains('hide'), id);
const text = (page, id) => page.evaluate(i => document.getElementById(i).textContent, id);
const CHOSEN = `onChosen(${q('/media/film/Ferien 2026.mkv')},${q('Ferien 2026.mkv')},"")`;

test('a file from outside is taken as one picked in the dialog, without the dialog', () => withPage(async page => {
  await send(page, CHOSEN);
  let s = await snapshot(page);
  assert.deepEqual(controls(s), CONTROLS.reading);
  assert.deepEqual([s.fname, s.meta], ['Ferien 2026.mkv', 'Reading video …']);
  const names = (await calls(page)).map(c => c[0]);
  assert.ok(!names.includes('choose'), 'no dialog');
  assert.deepEqual((await calls(page)).filter(c => c[0] === 'load'), [['load', '/media/film/Ferien 2026.mkv']]);

  await page.evaluate(() => { window.__host.analysed = true; });
  await send(page, LOADED_OK);
  s = await snapshot(page);
  assert.deepEqual(controls(s), CONTROLS.ready);
  assert.equal(s.meta, 'Original: 1920×1080, 30 fps, 2:41, 180.0 MB\nPlanned result: 1280×720, at most 24.5 MB');
  assert.equal(await shown(page, 'toast'), false, 'no notice without a text');
}));

test('a drag over the window shows where to drop, and its end or the drop hides it', () => withPage(async page => {
  assert.equal(await shown(page, 'dropov'), false);
  await send(page, 'onDragOver(true)');
  assert.equal(await shown(page, 'dropov'), true);
  assert.equal(await text(page, 'dropov'), 'Drop the video here');
  await page.click('.lb');
  await page.click('.lo[data-l="de"]');
  await settle(page);
  assert.equal(await text(page, 'dropov'), 'Video hier ablegen');
  await send(page, 'onDragOver(false)');
  assert.equal(await shown(page, 'dropov'), false);
  await send(page, 'onDragOver(true)');
  await send(page, CHOSEN);
  assert.equal(await shown(page, 'dropov'), false);
}));

test('a notice of a drop is shown as text beside the chosen file', () => withPage(async page => {
  const notice = '3 files were dropped; only the first one is used: <b>Ferien</b>.mkv';
  await send(page, `onChosen(${q('/v/<b>Ferien</b>.mkv')},${q('<b>Ferien</b>.mkv')},${q(notice)})`);
  assert.equal(await shown(page, 'toast'), true);
  assert.equal(await text(page, 'toast'), notice);
  assert.equal(await page.evaluate(() => document.getElementById('toast').children.length), 0);
  assert.equal((await snapshot(page)).fname, '<b>Ferien</b>.mkv');
}));

test('while a job runs, neither an indication nor a file from outside changes the page', () => withPage(async page => {
  // The time left counts down by the clock: held still, a slow machine cannot change it between
  // the two looks.
  await page.clock.pauseAt(new Date('2026-03-02T10:01:00Z'));
  await page.click('#choose');
  await page.evaluate(() => { window.__host.analysed = true; });
  await send(page, LOADED_OK);
  await page.click('#start');
  await send(page, 'onProgress(0.3,"Encoding (1280×720) …")');
  const before = await snapshot(page);
  await send(page, 'onDragOver(true)');
  assert.equal(await shown(page, 'dropov'), false);
  await send(page, CHOSEN);
  await send(page, `onDropNotice(${q('A video is being compressed. Drop another one when it has finished.')})`);
  const after = await snapshot(page);
  assert.deepEqual(after, before, 'the job goes on as it was');
  assert.equal((await calls(page)).filter(c => c[0] === 'load').length, 1);
  assert.equal(await text(page, 'toast'), 'A video is being compressed. Drop another one when it has finished.');
}, { clock: true }));
