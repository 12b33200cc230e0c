// How the page looks and repaints: languages, direction, fit in the window, and screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, openPage, snapshot, settle, LOADED_OK } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const here = path.dirname(fileURLToPath(import.meta.url));
const LANGS = ['en', 'de', 'nl', 'zh', 'pt', 'fr', 'es', 'it', 'ja', 'pl', 'tr', 'ar'];

// Every language-dependent text of the page, as shown.
const texts = () => ({
  keyed: [...document.querySelectorAll('[data-t]')].map(e => [e.dataset.t, e.textContent]),
  presets: [...document.querySelectorAll('.pre b')].map(b => b.textContent),
  code: document.getElementById('lbCode').textContent,
  flag: document.querySelector('#lbFlag svg').outerHTML,
  on: [...document.querySelectorAll('.lo.on')].map(b => b.dataset.l),
  lang: document.documentElement.lang,
  dir: document.documentElement.dir,
});

function expected(ui, codes, lang) {
  const t = ui[lang];
  return { keyed: (k) => t[k], presets: ['25', '20', '15', '10', '5'].map(n => `${n}\u00a0MB ${t.limit}`), code: codes[lang] };
}

test('a language change sets every keyed text within one frame', async () => {
  const { page, context } = await openPage(browser);
  await page.evaluate(`window.__texts = ${texts}`);
  const before = await page.evaluate(() => window.__texts());
  // Pick German and read the texts in the very next frame.
  const after = await page.evaluate(() => new Promise(resolve => {
    document.getElementById('lb').click();
    document.querySelector('.lo[data-l="de"]').click();
    requestAnimationFrame(() => resolve(window.__texts()));
  }));
  const { ui, codes } = await page.evaluate(() => ({ ui: UI, codes: CODES }));
  const want = expected(ui, codes, 'de');
  for (const [key, text] of after.keyed) assert.equal(text, want.keyed(key), key);
  assert.deepEqual(after.presets, want.presets);
  assert.equal(after.presets[0], '25\u00a0MB Limit');
  assert.deepEqual([after.code, after.on, after.lang], ['DE', ['de'], 'de']);
  const changed = after.keyed.filter(([k, v], i) => v !== before.keyed[i][1]).map(([k]) => k);
  const unchangedKeys = after.keyed.filter(([k]) => ui.en[k] === ui.de[k]).map(([k]) => k);
  assert.deepEqual(after.keyed.map(([k]) => k).filter(k => !changed.includes(k)), unchangedKeys);
  await context.close();
});

test('every language paints its own texts, and only Arabic runs right to left', async () => {
  const { page, context } = await openPage(browser);
  const { ui, codes } = await page.evaluate(() => ({ ui: UI, codes: CODES }));
  for (const lang of [...LANGS.slice(1), 'en']) {
    await page.click('#lb');
    await page.click(`.lo[data-l="${lang}"]`);
    const got = await page.evaluate(texts);
    const want = expected(ui, codes, lang);
    for (const [key, text] of got.keyed) assert.equal(text, want.keyed(key), `${lang}.${key}`);
    assert.deepEqual([got.presets, got.code, got.on, got.lang, got.dir],
      [want.presets, want.code, [lang], lang, lang === 'ar' ? 'rtl' : 'ltr'], lang);
    assert.equal((await snapshot(page)).fname, ui[lang].nofile);
  }
  await context.close();
});

test('in Arabic the page mirrors and the menu opens from the left edge; another language turns it back', async () => {
  const { page, context } = await openPage(browser);
  const layout = () => page.evaluate(() => {
    const box = e => document.querySelector(e).getBoundingClientRect();
    return {
      dir: getComputedStyle(document.body).direction,
      menuLeft: Math.round(box('.lp').left),
      menuRight: Math.round(box('.lp').right),
      buttonLeft: Math.round(box('#lb').left),
      buttonRight: Math.round(box('#lb').right),
      chooseLeftOfName: box('#choose').right <= box('#fname').left,
    };
  });
  await page.click('#lb');
  await page.click('.lo[data-l="ar"]');
  await page.click('#lb');
  const ar = await layout();
  assert.equal(ar.dir, 'rtl');
  assert.equal(ar.menuLeft, ar.buttonLeft, 'menu aligned to the button\'s left edge');
  assert.ok(ar.buttonLeft < 100, 'the chooser sits at the left');
  assert.equal(ar.chooseLeftOfName, true);
  await page.click('.lo[data-l="tr"]');
  await page.click('#lb');
  const tr = await layout();
  assert.equal(tr.dir, 'ltr');
  assert.equal(tr.menuRight, tr.buttonRight, 'menu aligned to the button\'s right edge');
  assert.equal(tr.chooseLeftOfName, false);
  await context.close();
});

test('button labels show in lower case; presets, menu and status keep their case', async () => {
  const { page, context } = await openPage(browser);
  const shown = await page.evaluate(() => ['#choose', '#start', '#show', '.pre b', '.lo .nm', '#status', '#lbCode']
    .map(s => document.querySelector(s).innerText));
  assert.deepEqual(shown, ['choose video', 'compress', 'show result', '25\u00a0MB limit', 'English', 'Ready.', 'EN']);
  await context.close();
});

test('a long file name is cut with an ellipsis and does not widen the file box', async () => {
  const { page, context } = await openPage(browser);
  const width = () => page.evaluate(() => document.querySelector('.pick').getBoundingClientRect().width);
  const before = await width();
  await page.evaluate(() => { window.__host.choice = { path: '/v/x.mp4', name: 'Very long name '.repeat(30) + '.mp4' }; });
  await page.click('#choose');
  await settle(page);
  const cut = await page.evaluate(() => {
    const n = document.getElementById('fname');
    return [n.scrollWidth > n.clientWidth, getComputedStyle(n).textOverflow, n.getBoundingClientRect().height < 40];
  });
  assert.deepEqual(cut, [true, 'ellipsis', true]);
  assert.equal(await width(), before);
  await context.close();
});

// The fullest window: a finished job under a three-line preview (HDR, and a lowered frame rate
// with the "soft" note), in the host's own texts of each language.
const catalogue = JSON.parse(readFileSync(path.resolve(here, '../../i18n/messages.json'), 'utf8'));
const T = (key, lang, ...args) => (catalogue[key][lang] || catalogue[key].en).replace(/%[sdv]/g, () => String(args.shift()));

async function fullest(page, lang) {
  const preview = T('original', lang, 3840, 2160, '59.94', '1:02:05', '4012.7') + '\n' +
    T('planned', lang, 854, 480, '24.5') + T('lowfps', lang, '24') + T('soft', lang) + '\n' + T('hdr', lang);
  const done = T('done', lang, '41:07', 'Holiday_2160p_4K_Brevona_25MB.mp4', '24.31', 854, 480);
  await page.click('#lb');
  await page.click(`.lo[data-l="${lang}"]`);
  await page.evaluate(text => {
    window.__host.analysed = true;
    window.ss_describe = () => Promise.resolve({ text, canStart: true });
  }, preview);
  await page.click('#choose');
  await page.evaluate(LOADED_OK);
  await settle(page);
  await page.click('#start');
  await page.evaluate(`onProgress(1,'');onFinished(true,${JSON.stringify(done)},true,"24.31 MB")`);
  await settle(page);
}

for (const viewport of [{ width: 720, height: 680 }, { width: 820, height: 720 }]) {
  test(`the page never scrolls at ${viewport.width}×${viewport.height}, and its buttons stay reachable, in any language`, async () => {
    const { page, context } = await openPage(browser, { viewport });
    for (const lang of LANGS) {
      await fullest(page, lang);
      const fit = await page.evaluate(() => {
        const main = document.querySelector('main');
        const note = document.querySelector('.note').getBoundingClientRect();
        const root = document.scrollingElement;
        const reachable = ['#choose', '#start', '#show', '#about', '.pre:last-child'].every(sel => {
          const r = document.querySelector(sel).getBoundingClientRect();
          return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest(sel) !== null;
        });
        const res = document.getElementById('res');
        // A provider text is cut when its box hides part of it (a clamped third line, or a word
        // wider than the preset).
        const cut = [...document.querySelectorAll('.pre span')]
          .filter(e => e.scrollHeight > e.clientHeight + 1 || e.scrollWidth > e.clientWidth + 1)
          .map(e => e.textContent);
        return {
          root: root.scrollHeight <= root.clientHeight && root.scrollWidth <= root.clientWidth,
          main: main.scrollHeight <= main.clientHeight,
          note: note.bottom <= innerHeight,
          reachable,
          result: res.scrollWidth <= res.clientWidth,
          cut,
        };
      });
      assert.deepEqual(fit, { root: true, main: true, note: true, reachable: true, result: true, cut: [] }, lang);
    }
    await context.close();
  });
}

test('the preview shows the German samples with demo=done and lang=de, and the start state without demo', async () => {
  let { page, context } = await openPage(browser, { facade: false, query: '?demo=done&lang=de' });
  let s = await snapshot(page);
  assert.match(s.meta, /^Original: 3840×2160, 29,97 fps.*\nGeplantes Ergebnis: .*höchstens 24,5 MB$/);
  assert.match(s.status, /^Fertig in /);
  assert.deepEqual([s.statusClass, s.res, s.pct, s.compress, s.show, s.cancel], ['status ok', '✓ 24,31 MB', '100 %', true, true, false]);
  assert.equal(await page.evaluate(() => document.getElementById('choose').innerText), 'video wählen');
  await context.close();

  ({ page, context } = await openPage(browser, { facade: false, query: '?lang=de' }));
  s = await snapshot(page);
  assert.deepEqual([s.fname, s.status, s.compress, s.res], ['Kein Video ausgewählt', 'Bereit.', false, '']);
  await context.close();

  ({ page, context } = await openPage(browser, { facade: false, query: '?demo=done&lang=xx' }));
  s = await snapshot(page);
  assert.match(s.status, /^Done in /, 'an unknown language code keeps English');
  await context.close();
});

const shots = process.env.PAGE_SHOTS || path.resolve(here, '../../build/page-shots');

test('screenshots of the preview states', async () => {
  mkdirSync(shots, { recursive: true });
  for (const lang of ['en', 'de', 'ar']) {
    for (const demo of ['idle', 'running', 'done']) {
      const { page, context } = await openPage(browser, { facade: false, query: `?demo=${demo}&lang=${lang}` });
      await page.screenshot({ path: path.join(shots, `${demo}-${lang}.png`), animations: 'disabled' });
      await context.close();
    }
  }
  await menuShot();
});

// One more picture: the language menu open, as the user first meets it.
async function menuShot() {
  const { page, context } = await openPage(browser, { facade: false });
  await page.click('#lb');
  await page.screenshot({ path: path.join(shots, 'menu-en.png'), animations: 'disabled' });
  await context.close();
}

const shot = name => {
  mkdirSync(shots, { recursive: true });
  return path.join(shots, name);
};

// Where a result lies when no file manager can show it: a deep folder, after a job, under the
// usual two-line preview.
test('a long "saved here" path keeps to two lines and leaves the plan line in view at 720×680', async () => {
  const { page, context } = await openPage(browser, { viewport: { width: 720, height: 680 } });
  const folder = '/home/someone/' + 'Videos/Holidays 2026/Family and friends/'.repeat(12);
  await page.evaluate(() => { window.__host.analysed = true; });
  for (const lang of ['en', 'de', 'fr', 'ar']) {
    await page.click('#lb');
    await page.click(`.lo[data-l="${lang}"]`);
    await page.click('#choose');
    await page.evaluate(LOADED_OK);
    await settle(page);
    await page.click('#start');
    const done = T('done', lang, '41:07', 'Holiday_2160p_4K_Brevona_25MB.mp4', '24.31', 1280, 720);
    await page.evaluate(`onProgress(1,'');onFinished(true,${JSON.stringify(done)},true,"24.31 MB")`);
    const notice = T('savedhere', lang, folder + 'Holiday_2160p_4K_Brevona_25MB.mp4');
    await page.evaluate(`onNotice(${JSON.stringify(notice)})`);
    await settle(page);
    const got = await page.evaluate(() => {
      const meta = document.getElementById('meta');
      const status = document.getElementById('status');
      const lh = parseFloat(getComputedStyle(status).lineHeight);
      return {
        plan: meta.scrollHeight <= meta.clientHeight + 1,
        lines: Math.round(status.getBoundingClientRect().height / lh),
        text: status.textContent,
        title: status.title,
      };
    });
    assert.equal(got.plan, true, `${lang}: the whole preview shows`);
    assert.ok(got.lines <= 2, `${lang}: ${got.lines} lines`);
    const [head, tail] = got.text.split('…');
    // The start says what it is, the end names the file (in Arabic inside its isolate marks).
    assert.ok(tail !== undefined && notice.startsWith(head) && notice.endsWith(tail) &&
      tail.replace(/[\u2066-\u2069]/g, '').endsWith('_Brevona_25MB.mp4'), `${lang}: ${got.text}`);
    assert.equal(got.title, notice);
    if (lang === 'ar') await page.screenshot({ path: shot('saved-here-720x680-ar.png') });
  }
  await context.close();
});

// The host's short notices (a drop refused while a job runs, a partly taken drop) show for a few
// seconds; the buttons under them must stay visible and clickable.
for (const viewport of [{ width: 720, height: 680 }, { width: 820, height: 720 }]) {
  test(`a notice at ${viewport.width}×${viewport.height} covers no button and lets clicks through`, async () => {
    const { page, context } = await openPage(browser, { viewport });
    for (const lang of ['en', 'de', 'ar']) {
      await fullest(page, lang);
      await page.click('#start');
      const notices = [T('dropbusy', lang), T('dropfirst', lang, 3, 'A very long name of a holiday video from the summer of 2026.mp4')];
      for (const notice of notices) {
        await page.evaluate(`onDropNotice(${JSON.stringify(notice)})`);
        const got = await page.evaluate(() => {
          const toast = document.getElementById('toast').getBoundingClientRect();
          const meets = r => r.left < toast.right && toast.left < r.right && r.top < toast.bottom && toast.top < r.bottom;
          const covered = [...document.querySelectorAll('button')].filter(b => b.getClientRects().length > 0 && meets(b.getBoundingClientRect()))
            .map(b => b.id || b.className);
          const c = document.getElementById('cancel').getBoundingClientRect();
          return { shown: toast.height > 0, covered, cancel: document.elementFromPoint(c.x + c.width / 2, c.y + c.height / 2)?.id };
        });
        assert.deepEqual(got, { shown: true, covered: [], cancel: 'cancel' }, `${lang}: ${notice}`);
      }
      const box = await page.locator('#cancel').boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await settle(page);
      assert.deepEqual((await page.evaluate(() => window.__host.calls)).filter(c => c[0] === 'cancel').length > 0, true, `${lang}: cancel reached the host`);
      await page.evaluate('onFinished(false,"Cancelled. Nothing was saved.",false)');
      await page.evaluate(() => { window.__host.calls = []; });
    }
    await page.screenshot({ path: shot(`notice-${viewport.width}x${viewport.height}-ar.png`) });
    await context.close();
  });
}
