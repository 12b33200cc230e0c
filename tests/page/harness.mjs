// Shared set-up of the page tests: Debian's Chromium driven by playwright-core, the assembled
// page served from a private address with the host's own start-up scripts, and a stand-in for the
// host behind them.
import { execFileSync } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { assemblePage } from './assemble.mjs';

// The page is served under this address; nothing else exists, so any other request is foreign.
export const PAGE_URL = 'http://brevona.page.invalid/index.html';

// The browser to drive: $CHROMIUM, else `chromium` on PATH. A missing browser is an error, so
// that the tests fail instead of passing without having run.
export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, 'chromium');
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error('chromium was not found on PATH (scripts/deps.sh installs it; or set CHROMIUM)');
}

export function launch() {
  return chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

// The start-up scripts exactly as the host installs them (the bridge's page side, the bound
// functions' stubs, the facade), printed by a program of the host's own code ($PAGE_SCRIPTS, by
// default the one in build/test).
let hostScripts = null;
function startupScripts() {
  if (hostScripts) return hostScripts;
  const tool = process.env.PAGE_SCRIPTS ||
    path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../build/test/tests/page/page_scripts');
  hostScripts = JSON.parse(execFileSync(tool, { encoding: 'utf8' }));
  return hostScripts;
}

// Stands in for the host behind WebKit's message channel, which the host's bridge script posts
// its calls to: each call is recorded and answered as the host's controller does, by settling it
// through the bridge as the host's answer script does. Tests steer the answers through
// window.__host and send the host's other scripts themselves with page.evaluate.
function standIn() {
  const host = {
    calls: [],
    reject: [],           // names of bound functions whose promise rejects
    analysed: false,      // the host holds an analysis of the chosen file
    choice: { path: '/home/u/Videos/clip.mp4', name: 'clip.mp4' },
    about: { title: 'About Brevona', text: 'Brevona 1.0.0\n\nShrinks a video.' },
    loads: [],            // loads not yet answered, oldest first: { path, resolve }
    said: null,           // setLang's answer: the last outcome again, { message, size }
  };
  // Answers a pending load as the host's analysis would: the oldest one, or the one of `path`.
  host.answer = (reply, path) => {
    const i = path === undefined ? 0 : host.loads.findIndex(l => l.path === path);
    if (i < 0 || i >= host.loads.length) return false;
    host.loads.splice(i, 1)[0].resolve(reply);
    return true;
  };
  window.__host = host;
  const original = 'Original: 1920×1080, 30 fps, 2:41, 180.0 MB';
  const answers = {
    setLang: () => host.said,
    choose: () => host.choice,
    load: (p) => new Promise(resolve => host.loads.push({ path: p, resolve })),
    describe: (mb) => {
      if (!host.analysed) return { text: '', canStart: false };
      if (mb < 1 || mb > 4000) return { text: original + '\nPlease enter a size between 1 and 4000 MB.', canStart: false };
      return { text: original + '\nPlanned result: 1280×720, at most ' + mb.toFixed(1) + ' MB', canStart: true };
    },
    start: () => null,
    cancel: () => null,
    showResult: () => null,
    openWeb: () => null,
    about: () => host.about,
  };
  const receive = text => {
    const { id, name, args } = JSON.parse(text);
    const short = name.replace(/^ss_/, '');
    const list = JSON.parse(args);
    host.calls.push([short, ...list]);
    const settle = (ok, payload) => window.__brevona.settle(id, ok, payload);
    if (host.reject.includes(short) || !answers[short]) {
      queueMicrotask(() => settle(false, 'bridge call failed'));
      return;
    }
    Promise.resolve(answers[short](...list)).then(v => settle(true, JSON.stringify(v ?? null)));
  };
  window.webkit = { messageHandlers: { __brevona: { postMessage: receive } } };
}

// The host's answers to a load: the analysis ended well, or with the quoted failure text.
export const LOADED_OK = 'window.__host.answer({})';
export const loadFailed = quoted => `window.__host.answer({"error":${quoted}})`;

export async function openPage(browser, { query = '', facade = true, viewport = { width: 820, height: 720 }, clock = false } = {}) {
  const html = assemblePage();
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const foreign = [];
  await page.route('**/*', route => {
    const url = route.request().url();
    if (url.split('?')[0] === PAGE_URL) return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html });
    foreign.push(url);
    return route.abort();
  });
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  if (clock) await page.clock.install({ time: new Date('2026-03-02T10:00:00Z') });
  if (facade) {
    await page.addInitScript(standIn);
    for (const script of startupScripts()) await page.addInitScript(script);
  }
  await page.goto(PAGE_URL + query);
  await page.evaluate(() => document.fonts.ready);
  return { page, context, foreign, errors };
}

// Lets promise chains started by the last action run to their end.
export const settle = page => page.evaluate(() => new Promise(r => {
  const c = new MessageChannel();
  c.port1.onmessage = () => r();
  c.port2.postMessage(0);
}));

export const calls = page => page.evaluate(() => window.__host.calls);

// What the user can do and see: which controls are enabled, and the texts around them.
export const snapshot = page => settle(page).then(() => page.evaluate(() => {
  const on = el => !el.disabled;
  const options = [document.getElementById('mb'), document.getElementById('sharp'), ...document.querySelectorAll('.pre')].map(on);
  const text = id => document.getElementById(id).textContent;
  return {
    choose: on(document.getElementById('choose')),
    options: options.every(Boolean) ? true : options.some(Boolean) ? 'mixed' : false,
    compress: on(document.getElementById('start')),
    cancel: on(document.getElementById('cancel')),
    show: on(document.getElementById('show')),
    fname: text('fname'),
    meta: text('meta'),
    status: text('status'),
    statusClass: document.getElementById('status').className,
    pct: text('pct'),
    bar: document.getElementById('bar').style.width,
    eta: text('eta'),
    res: text('res'),
    running: document.body.classList.contains('running'),
  };
}));

// The controls of each state of the window: [choose, options, compress, cancel, show].
export const CONTROLS = {
  noFile: [true, true, false, false, false],
  reading: [true, true, false, false, false],
  unusable: [true, true, false, false, false],
  ready: [true, true, true, false, false],
  readyNoStart: [true, true, false, false, false],
  running: [false, false, false, true, false],
  finished: [true, true, true, false, true],
  finishedNoShow: [true, true, true, false, false],
};
export const controls = s => [s.choose, s.options, s.compress, s.cancel, s.show];

export const q = text => JSON.stringify(text);
