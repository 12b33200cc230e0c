// The document as the host assembles it: placeholders, size, fonts, its security policy, and the
// tables of the script.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { assemble, assemblePage, files, readRepoFile } from './assemble.mjs';
import { launch, openPage } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const template = readRepoFile(files.page).toString('utf8');
const count = (text, part) => text.split(part).length - 1;

test('each placeholder stands exactly once in the document', () => {
  assert.deepEqual(['{{THEME}}', '{{JOST}}', '{{INTER}}', '{{JOST_EXT}}', '{{INTER_EXT}}'].map(p => count(template, p)), [1, 1, 1, 1, 1]);
  assert.equal(count(template, '{{'), 5, 'no other placeholder-like text');
});

test('assembly is one pass: inserted text is not searched again', () => {
  const out = assemble('<b class="{{THEME}}">{{JOST}}|{{INTER}}|{{OTHER}}', { THEME: '{{JOST}}', JOST: '{{INTER}}', INTER: 'i' });
  assert.equal(out, '<b class="{{JOST}}">{{INTER}}|i|{{OTHER}}');
});

test('the assembled document carries both fonts in two parts as padded Base64 and stays under 300 KB', () => {
  const html = assemblePage();
  const bytes = Buffer.byteLength(html, 'utf8');
  assert.ok(bytes < 300 * 1024, `assembled page is ${bytes} bytes`);
  const sources = [...html.matchAll(/url\(data:font\/woff2;base64,([^)]*)\) format\('woff2'\)/g)].map(m => m[1]);
  assert.equal(sources.length, 4);
  assert.deepEqual(sources.map(s => /^[A-Za-z0-9+/]*={0,2}$/.test(s) && s.length % 4 === 0), [true, true, true, true]);
  const want = [files.jost, files.jostExt, files.inter, files.interExt];
  sources.forEach((s, i) => assert.ok(Buffer.from(s, 'base64').equals(readRepoFile(want[i])), want[i]));
  assert.match(html, /<body class="theme-a">/);
});

test('the head declares the policy, the character set and the title', async () => {
  const { page, context } = await openPage(browser);
  const head = await page.evaluate(() => ({
    csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
    charset: document.characterSet,
    title: document.title,
    lang: document.documentElement.lang,
  }));
  assert.deepEqual(head, {
    csp: "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; font-src data:; img-src data:",
    charset: 'UTF-8',
    title: 'Brevona',
    lang: 'en',
  });
  await context.close();
});

test('all four font faces load from the document itself with their weight ranges', async () => {
  const { page, context } = await openPage(browser);
  const faces = await page.evaluate(async () => {
    // Each part loads when a letter of its range is used.
    await Promise.all([document.fonts.load('400 16px Jost', 'aż'), document.fonts.load('600 16px Inter', 'aż')]);
    return [...document.fonts].map(f => [f.family.replace(/["']/g, ''), f.weight, f.status]);
  });
  assert.deepEqual(faces, [['Jost', '300 500', 'loaded'], ['Jost', '300 500', 'loaded'],
    ['Inter', '400 700', 'loaded'], ['Inter', '400 700', 'loaded']]);
  await context.close();
});

test('the document loads nothing from outside, and its policy refuses fonts, images and scripts from elsewhere', async () => {
  const { page, context, foreign } = await openPage(browser);
  assert.deepEqual(foreign, [], 'loading the page requests nothing but the page');
  const violations = await page.evaluate(async () => {
    const seen = [];
    document.addEventListener('securitypolicyviolation', e => seen.push([e.effectiveDirective, e.blockedURI]));
    const style = document.createElement('style');
    style.textContent = "@font-face{font-family:Far;src:url(http://far.invalid/f.woff2)} #fname{font-family:Far}";
    document.head.append(style);
    const img = document.createElement('img');
    img.src = 'http://far.invalid/i.png';
    document.body.append(img);
    const script = document.createElement('script');
    script.src = 'http://far.invalid/s.js';
    document.body.append(script);
    const fetched = await fetch('http://far.invalid/data.json').then(() => 'fetched', () => 'refused');
    await document.fonts.load('16px Far').catch(() => {});
    await new Promise(r => setTimeout(r, 0));
    return { seen: seen.sort(), fetched };
  });
  assert.deepEqual(violations, {
    seen: [
      ['connect-src', 'http://far.invalid/data.json'],
      ['font-src', 'http://far.invalid/f.woff2'],
      ['img-src', 'http://far.invalid/i.png'],
      ['script-src-elem', 'http://far.invalid/s.js'],
    ],
    fetched: 'refused',
  });
  assert.deepEqual(foreign, [], 'nothing reached the network');
  await context.close();
});

test('the text table has the same keys in every language and keeps its templates', async () => {
  const { page, context } = await openPage(browser);
  const { ui, codes, menu, keyed } = await page.evaluate(() => ({
    ui: UI,
    codes: CODES,
    menu: [...document.querySelectorAll('.lo')].map(b => [b.dataset.l, b.querySelector('.nm').textContent]),
    keyed: [...new Set([...document.querySelectorAll('[data-t]')].map(e => e.dataset.t))],
  }));
  const order = ['en', 'de', 'nl', 'zh', 'pt', 'fr', 'es', 'it', 'ja', 'pl', 'tr', 'ar'];
  assert.deepEqual(Object.keys(ui), order);
  assert.deepEqual(Object.keys(codes), order);
  assert.deepEqual(menu.map(m => m[0]), order);
  const keys = Object.keys(ui.en).sort();
  for (const k of keyed) assert.ok(keys.includes(k), `the document's key ${k} is in the table`);
  for (const l of order) {
    const t = ui[l];
    assert.deepEqual(Object.keys(t).sort(), keys, `${l} has every key`);
    for (const k of ['left', 'elapsed']) assert.equal(t[k].split('{t}').length, 2, `${l}.${k} holds {t} once`);
    assert.deepEqual([t.p1, t.p2], ['Gmail · Yahoo', 'Outlook · GMX'], l);
    for (const [k, v] of Object.entries(t)) {
      assert.ok(v.trim() !== '', `${l}.${k} is not empty`);
      assert.doesNotMatch(v, /[^ ]…|\.\.\./, `${l}.${k}: an ellipsis follows a blank`);
      assert.doesNotMatch(v, /[^ ]·|·[^ ]/, `${l}.${k}: a middle dot stands between blanks`);
    }
    if (l !== 'en') {
      const same = keys.filter(k => !['p1', 'p2', 'limit'].includes(k) && t[k] === ui.en[k]);
      assert.deepEqual(same, [], `${l} is translated`);
    }
  }
  await context.close();
});

test('the flags replace their placeholders, and the Chinese stars are computed', async () => {
  const { page, context } = await openPage(browser);
  const flags = await page.evaluate(() => ({
    empty: document.querySelectorAll('.lp [class^="flag-"]').length,
    pictures: [...document.querySelectorAll('.lo')].map(b => b.querySelector('svg.flag')?.getAttribute('viewBox')),
    stars: [...document.querySelectorAll('.lo[data-l="zh"] polygon')].map(p => p.getAttribute('points').split(' ')),
    button: document.querySelector('#lbFlag svg.flag') !== null,
  }));
  assert.equal(flags.empty, 0);
  assert.deepEqual(flags.pictures, Array(12).fill('0 0 30 20'));
  assert.equal(flags.button, true);
  assert.deepEqual(flags.stars.map(s => s.length), [10, 10, 10, 10, 10]);
  // First points: straight up from each centre, then turned clockwise.
  assert.deepEqual(flags.stars.map(s => s[0]), ['5.00,2.00', '10.39,1.08', '12.20,3.02', '12.00,6.00', '9.70,8.04']);
  assert.equal(flags.stars[0][1], '5.67,4.07', 'inner points at 0.382 of the radius');
  await context.close();
});

test('every Latin-script language is set in the page\'s own fonts, bold included', async () => {
  const { page, context } = await openPage(browser);
  const texts = await page.evaluate(() => Object.entries(UI).filter(([l]) => !['zh', 'ja', 'ar'].includes(l))
    .map(([l, t]) => [l, Object.values(t).join(' ')]));
  texts.push(['pl', 'Zażółć gęślą jaźń ŁÓDŹ'], ['tr', 'ığüşöç İĞÜŞÖÇ'], ['ro', 'ăâîșț']);
  // A letter the fonts lack would come from the next family of the list: with two different
  // fall-backs the widths differ. Equal widths mean every letter is the page's own.
  const fallbacks = await page.evaluate(async list => {
    const out = [];
    const canvas = document.createElement('canvas').getContext('2d');
    for (const [l, text] of list) {
      for (const font of ['700 15px Inter', '400 15px Inter', '400 22px Jost']) {
        await document.fonts.load(font, text);
        for (const ch of new Set(text)) {
          if (ch.trim() === '' || /[·…×–\u2060-\u206f]/.test(ch)) continue;
          canvas.font = font + ', serif';
          const a = canvas.measureText(ch).width;
          canvas.font = font + ', monospace';
          if (Math.abs(a - canvas.measureText(ch).width) > 0.01) out.push(`${l} ${font}: ${ch}`);
        }
      }
    }
    return out;
  }, texts);
  assert.deepEqual(fallbacks, []);
  await context.close();
});
