// The WebView2 shell's start-up scripts in Node, with a stand-in window and message channel: the
// bridge posts its calls through the channel and settles them; the drop script keeps every drag
// from the page, says when files hover and what was dropped; nothing runs in a frame below the top.
// Usage: node shell_scripts_test.js <print_shell_scripts program>
'use strict';
const { execFileSync } = require('child_process');
const assert = require('assert');
const vm = require('vm');

const scripts = JSON.parse(execFileSync(process.argv[2]).toString());

function makeWindow({ top = true, additional = true } = {}) {
  const posted = [];
  const listeners = {};
  const webview = {
    postMessage: (text) => posted.push({ text }),
  };
  if (additional) webview.postMessageWithAdditionalObjects = (text, objects) => posted.push({ text, objects });
  const win = {
    addEventListener: (type, fn, capture) => {
      assert.strictEqual(capture, true, type + ' must be caught before the page');
      listeners[type] = fn;
    },
    chrome: { webview },
  };
  win.window = win;
  win.top = top ? win : {};
  const context = vm.createContext(win);
  return { win, posted, listeners, run: (s) => vm.runInContext(s, context), context };
}

function drag(types, files = []) {
  return {
    dataTransfer: { types, files, dropEffect: 'move' },
    prevented: false,
    stopped: false,
    preventDefault() { this.prevented = true; },
    stopImmediatePropagation() { this.stopped = true; },
  };
}

let failures = 0;
function check(name, fn) {
  try {
    fn();
    console.log('ok   ' + name);
  } catch (e) {
    failures++;
    console.log('FAIL ' + name + '\n  ' + (e && e.stack ? e.stack : e));
  }
}


(async () => {
  await (async () => {
    const w = makeWindow();
    w.run(scripts.bridge);
    w.run(scripts.stub);
    const p1 = w.run("window.ss_x(1, 'a\"b')");
    const p2 = w.run('window.ss_x()');
    check('bound calls travel as texts with their own ids', () => {
      assert.deepStrictEqual(w.posted.map((m) => JSON.parse(m.text)), [
        { id: 1, name: 'ss_x', args: '[1,"a\\"b"]' },
        { id: 2, name: 'ss_x', args: '[]' },
      ]);
    });
    w.run('window.__brevona.settle(2,false,"no")');
    w.run('window.__brevona.settle(1,true,"{\\"v\\":[1,2]}")');
    w.run('window.__brevona.settle(1,true,"\\"again\\"")');
    const r1 = await p1;
    let r2;
    try { await p2; } catch (e) { r2 = 'rejected:' + e; }
    check('answers settle their own calls once', () => {
      assert.deepStrictEqual(JSON.parse(JSON.stringify(r1)), { v: [1, 2] });
      assert.strictEqual(r2, 'rejected:no');
    });
  })();

  check('nothing of the shell runs in a frame below the top', () => {
    const w = makeWindow({ top: false });
    w.run(scripts.bridge);
    w.run(scripts.stub);
    w.run(scripts.drop);
    assert.strictEqual(w.run('typeof window.__brevona'), 'undefined');
    assert.strictEqual(w.run('typeof window.ss_x'), 'undefined');
    assert.deepStrictEqual(Object.keys(w.listeners), []);
  });

  check('files hovering are said once and every drag is kept from the page', () => {
    const w = makeWindow();
    w.run(scripts.drop);
    const enter = drag(['Files']);
    w.listeners.dragenter(enter);
    w.listeners.dragenter(drag(['Files'])); // over a child element
    const over = drag(['Files']);
    w.listeners.dragover(over);
    w.listeners.dragleave(drag(['Files']));
    assert.deepStrictEqual(w.posted.map((m) => m.text), ['brevona-shell:drag-over']);
    w.listeners.dragleave(drag(['Files']));
    assert.deepStrictEqual(w.posted.map((m) => m.text), ['brevona-shell:drag-over', 'brevona-shell:drag-leave']);
    assert.ok(enter.prevented && enter.stopped && over.prevented && over.stopped);
    assert.strictEqual(over.dataTransfer.dropEffect, 'copy');
    const text = drag(['text/plain']);
    w.listeners.dragover(text);
    assert.strictEqual(text.dataTransfer.dropEffect, 'none');
  });

  check('dropped files travel beside the message; links count as not files', () => {
    const w = makeWindow();
    w.run(scripts.drop);
    const a = { name: 'a.mp4' };
    const b = { name: 'b.mov' };
    w.listeners.dragenter(drag(['Files']));
    const drop = drag(['Files'], [a, b]);
    w.listeners.drop(drop);
    assert.ok(drop.prevented && drop.stopped, 'the view never opens the file');
    assert.strictEqual(w.posted.length, 3);
    assert.strictEqual(w.posted[1].text, 'brevona-shell:drag-leave');
    assert.strictEqual(w.posted[2].text, 'brevona-shell:drop:0');
    assert.deepStrictEqual(Array.from(w.posted[2].objects), [a, b]);

    w.posted.length = 0;
    w.listeners.drop(drag(['text/uri-list', 'text/plain']));
    assert.deepStrictEqual(w.posted.map((m) => m.text), ['brevona-shell:drag-leave', 'brevona-shell:drop:1']);

    w.posted.length = 0;
    w.listeners.drop(drag(['text/plain']));
    assert.deepStrictEqual(w.posted.map((m) => m.text), ['brevona-shell:drag-leave']);
  });

  check('a runtime that cannot pass files says how many items were dropped', () => {
    const w = makeWindow({ additional: false });
    w.run(scripts.drop);
    w.listeners.drop(drag(['Files'], [{}, {}]));
    assert.deepStrictEqual(w.posted.map((m) => m.text), ['brevona-shell:drag-leave', 'brevona-shell:drop:2']);
  });

  if (failures > 0) {
    console.log(failures + ' failed');
    process.exit(1);
  }
  console.log('shell scripts test passed');
})();
