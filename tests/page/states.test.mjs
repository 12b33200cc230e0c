// The window's states, what each enables, and the ways between them, driven as the host drives
// the page: bound calls answered by the stand-in, outcomes sent as the host's own scripts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, snapshot, settle, calls, controls, CONTROLS, LOADED_OK, loadFailed, q } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const UNUSABLE = 'This file cannot be used: the file contains no usable video track';
const DONE = 'Done in 1:12: clip_Brevona_25MB.mp4 – 23.91 MB, 1280×720.';
const SUCCESS = `onProgress(1,'');onFinished(true,${q(DONE)},true,${q('23.91 MB')})`;

async function withPage(fn, options) {
  const { page, context, errors } = await openPage(browser, options);
  try {
    await fn(page);
    assert.deepEqual(errors, [], 'the page raised no error');
  } finally {
    await context.close();
  }
}

const host = (page, fn, arg) => page.evaluate(fn, arg);
const send = (page, script) => page.evaluate(script).then(() => settle(page));

async function chooseAndAnalyse(page) {
  await page.click('#choose');
  await host(page, () => { window.__host.analysed = true; });
  await send(page, LOADED_OK);
}

async function typeSize(page, text) {
  await page.locator('#mb').selectText();
  if (text === '') await page.keyboard.press('Backspace');
  else await page.locator('#mb').pressSequentially(text);
  await settle(page);
}

const lastCall = async (page, name) => (await calls(page)).filter(c => c[0] === name).at(-1);

test('a whole job walks from No file through Reading, Ready and Running to Finished', () => withPage(async page => {
  let s = await snapshot(page);
  assert.deepEqual(controls(s), CONTROLS.noFile);
  assert.equal(s.fname, 'No video selected');
  assert.equal(s.meta, 'MP4, MOV, AVI, MKV, MTS … The original is never changed.');
  assert.equal(s.status, 'Ready.');

  await page.click('#choose');
  s = await snapshot(page);
  assert.deepEqual(controls(s), CONTROLS.reading);
  assert.equal(s.fname, 'clip.mp4');
  assert.equal(s.meta, 'Reading video …');
  assert.deepEqual(await lastCall(page, 'load'), ['load', '/home/u/Videos/clip.mp4']);

  await host(page, () => { window.__host.analysed = true; });
  await send(page, LOADED_OK);
  s = await snapshot(page);
  assert.deepEqual(controls(s), CONTROLS.ready);
  assert.equal(s.meta, 'Original: 1920×1080, 30 fps, 2:41, 180.0 MB\nPlanned result: 1280×720, at most 24.5 MB');
  assert.equal(s.status, '', 'a successful analysis empties the status line');
  assert.deepEqual(await lastCall(page, 'describe'), ['describe', 24.5, true]);

  await page.click('#start');
  s = await snapshot(page);
  assert.deepEqual(controls(s), CONTROLS.running);
  assert.equal(s.running, true);
  assert.deepEqual(await lastCall(page, 'start'), ['start', 24.5, true, '25MB']);

  await send(page, 'onProgress(0.4213,"Encoding (1280×720) …")');
  s = await snapshot(page);
  assert.deepEqual([s.pct, s.bar, s.status, s.statusClass], ['42 %', '42.1%', 'Encoding (1280×720) …', 'status']);
  assert.deepEqual(controls(s), CONTROLS.running);

  await send(page, SUCCESS);
  s = await snapshot(page);
  assert.deepEqual(controls(s), CONTROLS.finished);
  assert.deepEqual([s.status, s.statusClass, s.res, s.pct, s.running, s.eta], [DONE, 'status ok', '✓ 23.91 MB', '100 %', false, '']);

  await page.click('#show');
  await page.click('#cancel', { force: true }); // disabled: nothing is sent
  await settle(page);
  assert.deepEqual((await calls(page)).filter(c => ['showResult', 'cancel'].includes(c[0])), [['showResult']]);
}));

// Each case starts in Ready with canStart true, then takes its steps.
const TRANSITIONS = [
  {
    name: 'a cancelled dialog changes nothing',
    steps: async page => {
      await host(page, () => { window.__host.choice = null; });
      await page.click('#choose');
    },
    controls: CONTROLS.ready,
    check: (s, calls) => {
      assert.match(s.meta, /^Original: /);
      assert.equal(calls.filter(c => c[0] === 'load').length, 1);
    },
  },
  {
    name: 'a failed analysis shows the host text and blocks the start until another file is chosen',
    steps: async page => {
      await page.click('#choose');
      await host(page, () => { window.__host.analysed = false; });
      await send(page, loadFailed(q(UNUSABLE)));
    },
    controls: CONTROLS.unusable,
    check: s => {
      assert.equal(s.meta, UNUSABLE);
      assert.equal(s.fname, 'clip.mp4', 'the file stays chosen');
    },
  },
  {
    name: 'after a failed analysis a preset keeps the failure in view',
    steps: async page => {
      await page.click('#choose');
      await host(page, () => { window.__host.analysed = false; });
      await send(page, loadFailed(q(UNUSABLE)));
      await page.click('.pre[data-l="10"]');
    },
    controls: CONTROLS.unusable,
    check: s => assert.equal(s.meta, UNUSABLE),
  },
  {
    name: 'a refused start returns without a message',
    steps: async page => {
      await page.click('#start');
      await send(page, 'onFinished(false,"",false)');
    },
    controls: CONTROLS.ready,
    check: s => assert.deepEqual([s.status, s.statusClass, s.pct, s.bar, s.res], ['', 'status', '0 %', '0%', '']),
  },
  {
    name: 'a failed job shows the reason and resets the bar',
    steps: async page => {
      await page.click('#start');
      await send(page, 'onProgress(0.3000,"Encoding (1280×720) …")');
      await send(page, `onFinished(false,${q('Not completed. Nothing was saved. encoding failed: "x" \\ y')},false)`);
    },
    controls: CONTROLS.ready,
    check: s => assert.deepEqual([s.status, s.statusClass, s.pct, s.bar, s.res],
      ['Not completed. Nothing was saved. encoding failed: "x" \\ y', 'status err', '0 %', '0%', '']),
  },
  {
    name: 'a cancelled job asks the host to cancel and shows its message',
    steps: async page => {
      await page.click('#start');
      await send(page, 'onProgress(0.5500,"Size correction 1: encoding …")');
      await page.click('#cancel');
      await send(page, 'onFinished(false,"Cancelled. Nothing was saved.",false)');
    },
    controls: CONTROLS.ready,
    check: (s, calls) => {
      assert.deepEqual([s.status, s.statusClass, s.pct], ['Cancelled. Nothing was saved.', 'status err', '0 %']);
      assert.deepEqual(calls.filter(c => c[0] === 'cancel'), [['cancel']]);
    },
  },
  {
    name: 'a success enables compress again whatever the last preview said',
    steps: async page => {
      await page.click('#start');
      // The preview refreshed during the job (a language change) forbids a start.
      await host(page, () => { window.__host.analysed = false; });
      await page.click('#lb');
      await page.click('.lo[data-l="en"]');
      await send(page, SUCCESS);
    },
    controls: CONTROLS.finished,
    check: s => assert.equal(s.meta, '', 'the refresh during the job was shown'),
  },
  {
    name: 'after a success a refresh sets compress by the host answer again',
    steps: async page => {
      await page.click('#start');
      await send(page, SUCCESS);
      await page.click('.pre[data-l="5"]');
      await typeSize(page, '5000');
    },
    controls: [true, true, false, false, true],
    check: s => assert.match(s.meta, /Please enter a size between 1 and 4000 MB\.$/),
  },
  {
    name: 'after a success another file clears the old result, status line and show button',
    steps: async page => {
      await page.click('#start');
      await send(page, SUCCESS);
      await page.click('#choose');
      const s = await snapshot(page);
      assert.deepEqual(controls(s), CONTROLS.reading);
      assert.deepEqual([s.res, s.status, s.pct, s.show], ['', '', '0 %', false]);
      await send(page, LOADED_OK);
    },
    controls: CONTROLS.ready,
    check: s => assert.deepEqual([s.res, s.status, s.statusClass], ['', '', 'status']),
  },
  {
    name: 'after a success a file that cannot be used shows its reason and no old size',
    steps: async page => {
      await page.click('#start');
      await send(page, SUCCESS);
      await page.click('#choose');
      await send(page, loadFailed(q(UNUSABLE)));
    },
    controls: CONTROLS.unusable,
    check: s => assert.deepEqual([s.meta, s.res, s.status], [UNUSABLE, '', '']),
  },
  ...['A answers last', 'A answers first'].map(order => ({
    name: `B chosen while A is read shows B's analysis when ${order}`,
    steps: async page => {
      await host(page, () => { window.__host.choice = { path: '/v/a.mov', name: 'a.mov' }; });
      await page.click('#choose');
      await host(page, () => { window.__host.choice = { path: '/v/b.mov', name: 'b.mov' }; });
      await page.click('#choose');
      const [first, second] = order === 'A answers last' ? ['/v/b.mov', '/v/a.mov'] : ['/v/a.mov', '/v/b.mov'];
      // A cannot be used, B can: whichever answers last, the page shows B.
      const reply = path => path === '/v/a.mov' ? { error: UNUSABLE } : {};
      for (const path of [first, second]) {
        assert.equal(await host(page, ([p, r]) => window.__host.answer(r, p), [path, reply(path)]), true);
        await settle(page);
      }
    },
    controls: CONTROLS.ready,
    check: (s, calls) => {
      assert.equal(s.fname, 'b.mov');
      assert.match(s.meta, /^Original: .*\nPlanned result: /);
      assert.deepEqual(calls.filter(c => c[0] === 'load').slice(-2), [['load', '/v/a.mov'], ['load', '/v/b.mov']]);
    },
  })),
];

for (const t of TRANSITIONS) {
  test(`from Ready: ${t.name}`, () => withPage(async page => {
    await chooseAndAnalyse(page);
    assert.deepEqual(controls(await snapshot(page)), CONTROLS.ready);
    await t.steps(page);
    const s = await snapshot(page);
    assert.deepEqual(controls(s), t.controls);
    t.check(s, await calls(page));
  }));
}

test('a cancelled dialog at the start leaves No file and loads nothing', () => withPage(async page => {
  await host(page, () => { window.__host.choice = null; });
  await page.click('#choose');
  const s = await snapshot(page);
  assert.deepEqual(controls(s), CONTROLS.noFile);
  assert.equal(s.fname, 'No video selected');
  assert.deepEqual((await calls(page)).map(c => c[0]), ['choose']);
}));

test('a language change after the analysis shows the ready text again', () => withPage(async page => {
  await chooseAndAnalyse(page);
  assert.equal((await snapshot(page)).status, '');
  await page.click('#lb');
  await page.click('.lo[data-l="de"]');
  const s = await snapshot(page);
  assert.equal(s.status, 'Bereit.');
  const names = (await calls(page)).map(c => c[0]);
  assert.deepEqual(names.slice(-2), ['setLang', 'describe'], 'the host learns the language before the new preview');
  assert.deepEqual(await lastCall(page, 'setLang'), ['setLang', 'de']);
}));

// The host answers a language change with its last outcome in the new language; the page shows
// it where that outcome is still what the status line shows.
test('a language change shows the last outcome and result size again in the new language', () => withPage(async page => {
  const toGerman = async said => {
    await host(page, a => { window.__host.said = a; }, said);
    await page.click('#lb');
    await page.click('.lo[data-l="de"]');
    const s = await snapshot(page);
    await page.click('#lb');
    await page.click('.lo[data-l="en"]');
    await host(page, () => { window.__host.said = null; });
    await settle(page);
    return s;
  };
  const FERTIG = 'Fertig in 1:12: clip_Brevona_25MB.mp4 – 23,91 MB, 1280×720.';
  const cases = [
    { name: 'a success', script: SUCCESS, said: { message: FERTIG, size: '23,91 MB' },
      want: { status: FERTIG, statusClass: 'status ok', res: '✓ 23,91 MB' } },
    { name: 'a cancel', script: 'onFinished(false,"Cancelled. Nothing was saved.",false)',
      said: { message: 'Abgebrochen. Es wurde nichts gespeichert.', size: '' },
      want: { status: 'Abgebrochen. Es wurde nichts gespeichert.', statusClass: 'status err', res: '' } },
    { name: 'where the result lies', script: SUCCESS + ';onNotice("The result is saved here: /v/clip_Brevona_25MB.mp4")',
      said: { message: 'Das Ergebnis ist hier gespeichert: /v/clip_Brevona_25MB.mp4', size: '23,91 MB' },
      want: { status: 'Das Ergebnis ist hier gespeichert: /v/clip_Brevona_25MB.mp4', statusClass: 'status ok', res: '✓ 23,91 MB' } },
    // A failure's reason is not said again (the host answers nothing): the line stays.
    { name: 'a failure', script: 'onFinished(false,"Failed: the engine stopped.",false)', said: null,
      want: { status: 'Failed: the engine stopped.', statusClass: 'status err', res: '' } },
  ];
  for (const c of cases) {
    await chooseAndAnalyse(page);
    await page.click('#start');
    await send(page, c.script);
    const s = await toGerman(c.said);
    assert.deepEqual({ status: s.status, statusClass: s.statusClass, res: s.res }, c.want, c.name);
  }

  // Lines that no longer show an outcome keep what they show.
  await chooseAndAnalyse(page);
  await page.click('#start');
  await send(page, SUCCESS);
  await send(page, 'onChosen("/v/next.mp4","next.mp4","")');
  await send(page, LOADED_OK);
  let s = await toGerman({ message: FERTIG, size: '23,91 MB' });
  assert.deepEqual([s.status, s.res], ['Bereit.', ''], 'another file chosen since');
  await page.click('#start');
  await send(page, 'onProgress(0.5,"Encoding (1280×720) …")');
  s = await toGerman({ message: FERTIG, size: '23,91 MB' });
  assert.deepEqual([s.status, s.res], ['Encoding (1280×720) …', ''], 'a job running since');
}));

test('the size field reads a comma or a point in every language and refuses anything else', () => withPage(async page => {
  await chooseAndAnalyse(page);
  const good = [['8,5', 8.5], ['8.5', 8.5], [' 12 ', 12], ['1', 1], ['4000', 4000], ['19,', 19], [',5e', null]];
  const bad = ['abc', '', '0', '-3', '5000', ',', '.', '1e3', '1.2.3', '1,2,3', '8,5.1', '0,99', '4000.5', '+5', '0x10', 'Infinity'];
  const starts = async () => (await calls(page)).filter(c => c[0] === 'start').length;
  for (const [typed, mb] of good) {
    if (mb === null) continue;
    await typeSize(page, typed);
    assert.deepEqual(await lastCall(page, 'describe'), ['describe', mb, true], `typed "${typed}"`);
    assert.equal((await snapshot(page)).compress, true, `typed "${typed}"`);
  }
  for (const typed of bad) {
    await typeSize(page, typed);
    // Never guessed: the host is asked for size 0 and answers that the size is out of range.
    assert.deepEqual(await lastCall(page, 'describe'), ['describe', 0, true], `typed "${typed}"`);
    const s = await snapshot(page);
    assert.equal(s.compress, false, `typed "${typed}"`);
    assert.match(s.meta, /^Original: .*\nPlease enter a size between 1 and 4000 MB\.$/, `typed "${typed}"`);
    const before = await starts();
    await page.evaluate(() => document.getElementById('start').click());
    assert.equal(await starts(), before, `typed "${typed}" reached start`);
  }
  // Each typed size reaches start as read; a language of decimal commas changes nothing.
  for (const [l, typed, mb] of [['en', '8,5', 8.5], ['de', '8.5', 8.5], ['fr', ' 12 ', 12]]) {
    await page.click('#lb');
    await page.click(`.lo[data-l="${l}"]`);
    await typeSize(page, typed);
    await page.click('#start');
    assert.deepEqual(await lastCall(page, 'start'), ['start', mb, true, ''], `${l}: typed "${typed}"`);
    await send(page, SUCCESS);
  }
}));

test('switching the language keeps what was typed', () => withPage(async page => {
  await chooseAndAnalyse(page);
  await typeSize(page, '8,5');
  for (const l of ['de', 'en', 'ar']) {
    await page.click('#lb');
    await page.click(`.lo[data-l="${l}"]`);
    await settle(page);
    assert.equal(await page.inputValue('#mb'), '8,5', l);
    assert.deepEqual(await lastCall(page, 'describe'), ['describe', 8.5, true], l);
  }
}));

test('sizes the page writes carry the language\'s decimal mark; typed ones stay as typed', () => withPage(async page => {
  await chooseAndAnalyse(page);
  const pick = async l => {
    await page.click('#lb');
    await page.click(`.lo[data-l="${l}"]`);
    await settle(page);
  };
  await pick('fr');
  assert.equal(await page.inputValue('#mb'), '24,5');
  assert.deepEqual(await page.$$eval('.pre.on', els => els.map(e => e.dataset.l)), ['25']);
  await page.click('.pre[data-l="15"]');
  await settle(page);
  assert.equal(await page.inputValue('#mb'), '14,5');
  assert.deepEqual(await lastCall(page, 'describe'), ['describe', 14.5, true]);
  await pick('ja');
  assert.equal(await page.inputValue('#mb'), '14.5');
  await typeSize(page, '8.5');
  await pick('de');
  assert.equal(await page.inputValue('#mb'), '8.5');
  assert.deepEqual(await lastCall(page, 'describe'), ['describe', 8.5, true]);
}));

test('a load error stays when a preset is clicked or the size changes', () => withPage(async page => {
  await page.click('#choose');
  await send(page, loadFailed(q(UNUSABLE)));
  await page.click('.pre[data-l="10"]');
  let s = await snapshot(page);
  assert.deepEqual([s.meta, s.compress], [UNUSABLE, false]);
  await typeSize(page, '12');
  s = await snapshot(page);
  assert.deepEqual([s.meta, s.compress], [UNUSABLE, false]);
  await page.click('#sharp');
  s = await snapshot(page);
  assert.deepEqual([s.meta, s.compress], [UNUSABLE, false]);
}));

test('typing a size marks the preset of equal value, or none', () => withPage(async page => {
  await chooseAndAnalyse(page);
  const marked = () => page.$$eval('.pre.on', els => els.map(e => e.dataset.l));
  const cases = [['24.50', ['25']], ['12', []], ['25', []], ['19.5', ['20']], ['4.5', ['5']], ['', []]];
  for (const [typed, want] of cases) {
    await typeSize(page, typed);
    assert.deepEqual(await marked(), want, `typed "${typed}"`);
  }
  await typeSize(page, '12');
  await page.click('#start');
  assert.deepEqual(await lastCall(page, 'start'), ['start', 12, true, ''], 'no marked preset: the host makes the label');
}));

test('a preset sets the size, marks itself and labels the job', () => withPage(async page => {
  await chooseAndAnalyse(page);
  await page.click('.pre[data-l="15"]');
  await settle(page);
  assert.equal(await page.inputValue('#mb'), '14.5');
  assert.deepEqual(await page.$$eval('.pre.on', els => els.map(e => e.dataset.l)), ['15']);
  assert.deepEqual(await lastCall(page, 'describe'), ['describe', 14.5, true]);
  await page.click('#start');
  assert.deepEqual(await lastCall(page, 'start'), ['start', 14.5, true, '15MB']);
}));

// The host's own facade, as it reaches the bound functions: what each member sends.
test('the facade passes each call on to its bound function, with an empty label for none', () => withPage(async page => {
  const cases = [
    ['setLang', ['de'], ['setLang', 'de']],
    ['describe', [12.5, false], ['describe', 12.5, false]],
    ['start', [24.5, true], ['start', 24.5, true, '']],
    ['start', [24.5, true, ''], ['start', 24.5, true, '']],
    ['start', [9.5, false, '10MB'], ['start', 9.5, false, '10MB']],
    ['load', ['/v/a.mp4'], ['load', '/v/a.mp4']],
    ['cancel', [], ['cancel']],
    ['showResult', [], ['showResult']],
    ['openWeb', [], ['openWeb']],
  ];
  for (const [member, args, want] of cases) {
    await page.evaluate(([m, a]) => { window.brevona[m](...a); }, [member, args]);
    assert.deepEqual(await lastCall(page, want[0]), want, `${member}(${args.join(', ')})`);
  }
  assert.deepEqual(await page.evaluate(() => window.brevona.about()), { title: 'About Brevona', text: 'Brevona 1.0.0\n\nShrinks a video.' });
  assert.deepEqual(await page.evaluate(() => window.brevona.choose()), { path: '/home/u/Videos/clip.mp4', name: 'clip.mp4' });
}));

test('without the facade every host action does nothing, and about shows a sample', () => withPage(async page => {
  for (const id of ['#choose', '#web']) await page.click(id);
  await settle(page);
  assert.deepEqual(controls(await snapshot(page)), CONTROLS.noFile);
  await page.click('#about');
  assert.deepEqual(await page.evaluate(() => [abTitle.textContent, abBody.textContent, ov.classList.contains('hide')]),
    ['About Brevona', '…', false]);
}, { facade: false }));

test('the about overlay shows the host text, and closes with its button or Escape', () => withPage(async page => {
  const shown = () => page.evaluate(() => !ov.classList.contains('hide'));
  await page.click('#about');
  await settle(page);
  assert.equal(await shown(), true);
  assert.deepEqual(await page.evaluate(() => [abTitle.textContent, abBody.textContent]),
    ['About Brevona', 'Brevona 1.0.0\n\nShrinks a video.']);
  assert.equal(await page.evaluate(() => getComputedStyle(abTitle).textTransform), 'lowercase');
  await page.click('#abClose');
  assert.equal(await shown(), false);
  await page.click('#about');
  await settle(page);
  await page.keyboard.press('Escape');
  assert.equal(await shown(), false);
}));

test('the browser menu is suppressed except in input fields and the about text', () => withPage(async page => {
  const prevented = sel => page.evaluate(s => {
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.querySelector(s).dispatchEvent(e);
    return e.defaultPrevented;
  }, sel);
  assert.deepEqual([await prevented('#fname'), await prevented('.pre b'), await prevented('#mb'), await prevented('#abBody')],
    [true, true, false, false]);
}));

test('the language menu opens from its button and closes on any click', () => withPage(async page => {
  const open = () => page.evaluate(() => document.getElementById('lang').classList.contains('open'));
  await page.click('#lb');
  assert.equal(await open(), true);
  assert.equal(await page.isVisible('.lp'), true);
  await page.click('#lb');
  assert.equal(await open(), false);
  await page.click('#lb');
  await page.click('#fname');
  assert.equal(await open(), false);
  assert.equal(await page.isVisible('.lp'), false);
}));

const MARKUP = '<img src=x onerror="window.__ran=1"><script>window.__ran=2</script><b>bold</b> & "q"';

test('file names and host messages holding markup are shown as text', () => withPage(async page => {
  await host(page, m => {
    window.__host.choice = { path: '/v/' + m, name: m };
    window.__host.about = { title: m, text: m };
  }, MARKUP);
  await page.click('#choose');
  assert.equal((await snapshot(page)).fname, MARKUP);
  await send(page, loadFailed(q(MARKUP)));
  assert.equal((await snapshot(page)).meta, MARKUP);
  await page.click('#choose');
  await host(page, () => { window.__host.analysed = true; });
  await send(page, LOADED_OK);
  await page.click('#start');
  await send(page, `onProgress(0.1000,${q(MARKUP)})`);
  assert.equal((await snapshot(page)).status, MARKUP);
  await send(page, `onProgress(1,'');onFinished(true,${q(MARKUP)},true,${q(MARKUP)})`);
  const s = await snapshot(page);
  assert.deepEqual([s.status, s.res], [MARKUP, '✓ ' + MARKUP]);
  await page.click('#about');
  await settle(page);
  const found = await page.evaluate(() => ({
    ran: window.__ran ?? null,
    elements: ['fname', 'meta', 'status', 'res', 'abTitle', 'abBody'].map(id => document.getElementById(id).children.length),
    title: abTitle.textContent,
  }));
  assert.deepEqual(found, { ran: null, elements: [0, 0, 0, 0, 0, 0], title: MARKUP });
}));

// Each bound call fails once; the page must stay usable and raise no error.
const REJECTIONS = [
  {
    name: 'choose',
    act: page => page.click('#choose'),
    controls: CONTROLS.noFile,
  },
  {
    name: 'describe',
    act: async page => {
      await page.click('#choose');
      await host(page, () => { window.__host.analysed = true; });
      await send(page, LOADED_OK);
    },
    controls: CONTROLS.readyNoStart,
  },
  {
    name: 'start',
    before: chooseAndAnalyse,
    act: page => page.click('#start'),
    controls: CONTROLS.ready,
    check: s => assert.deepEqual([s.running, s.status, s.pct], [false, '', '0 %']),
  },
  {
    name: 'setLang',
    act: async page => { await page.click('#lb'); await page.click('.lo[data-l="fr"]'); },
    controls: CONTROLS.noFile,
    check: s => assert.equal(s.fname, 'Aucune vidéo sélectionnée', 'the page still changes its language'),
  },
  {
    name: 'about',
    act: page => page.click('#about'),
    controls: CONTROLS.noFile,
    check: async (s, page) => assert.equal(await page.evaluate(() => ov.classList.contains('hide')), true),
  },
  { name: 'openWeb', act: page => page.click('#web'), controls: CONTROLS.noFile },
  {
    name: 'cancel',
    before: chooseAndAnalyse,
    act: page => page.click('#start').then(() => page.click('#cancel')),
    controls: CONTROLS.running,
  },
];

for (const r of REJECTIONS) {
  test(`a rejected ${r.name} leaves the page usable`, () => withPage(async page => {
    if (r.before) await r.before(page);
    await host(page, name => { window.__host.reject = [name]; }, r.name);
    await r.act(page);
    const s = await snapshot(page);
    assert.deepEqual(controls(s), r.controls);
    await r.check?.(s, page);
    // The same action works once the bridge answers again.
    await host(page, () => { window.__host.reject = []; });
    await host(page, () => { window.__host.choice = { path: '/v/next.mp4', name: 'next.mp4' }; });
    if (!s.running) {
      await page.click('#choose');
      assert.equal((await snapshot(page)).fname, 'next.mp4');
    }
  }));
}
