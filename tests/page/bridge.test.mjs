// The page bridge end to end in headless Chromium: the program's own
// transport script and binding stubs run in real documents, and a stand-in
// for window.chrome.webview hands every posted message to the bridge's
// native side (tests/page/bridge/bridge_harness), whose reply scripts are
// then run in the page, as the host's message loop would. With
// `byMessage`, the native side answers through the message instead, and
// the reply message is spread into window._rpc.settle, as the page's half
// of the GTK transport does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { existsSync } from 'node:fs';

import { launch, programScripts } from './lib/browser.mjs';

const APP = 'https://www.mirovela.fr/webe/index.php';
const OTHER = 'https://example.org/page.html';
const NAMES = ['openExternal', 'echo', 'sum', 'fail'];
// How long a test waits for the bridge to settle something before it
// fails, naming what is still pending, instead of hanging until the test
// runner's own limit.
const SETTLE_MS = 5000;

const scripts = programScripts('mirovela.fr', NAMES);

function harnessPath() {
  const build = process.env.MIROVELA_BUILD_DIR;
  if (!build) throw new Error('MIROVELA_BUILD_DIR must name the native build tree');
  const path = `${build}/tests/page/bridge/bridge_harness`;
  if (!existsSync(path)) throw new Error(`${path} is missing: build target bridge_harness`);
  return path;
}

// The native side, one message at a time: each send resolves with what the
// host did for that message, up to the end of the following wake-up.
class Harness {
  constructor() {
    this.child = spawn(harnessPath(), [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.waiting = [];
    this.current = [];
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const event = JSON.parse(line);
      if (event.done) this.waiting.shift()(this.current.splice(0));
      else this.current.push(event);
    });
  }
  send(message) {
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.child.stdin.write(JSON.stringify(message) + '\n');
    });
  }
  close() { this.child.stdin.end(); }
}

// webview.postMessage as WebView2 gives it to a page: strings go as they
// are, anything else arrives at the host as a non-string message.
const webviewStandIn = `
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage: (m) => window.__toHost(typeof m === 'string' ? { text: m, isString: true } : { text: '', isString: false }),
  };
`;

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// A context whose documents start with the stand-in, the transport script
// and the given stubs, in the host's order. `host` records every message
// (`sent`) and every event of the native side (`events`). `within(promise,
// what)` waits for a promise of the test's, or fails after SETTLE_MS
// naming it and the calls still pending in the page.
async function openApp({ stubs = NAMES.map((n) => scripts.stubs[n]), address = APP, byMessage = false } = {}) {
  const context = await browser.newContext();
  const harness = new Harness();
  const host = { sent: [], events: [], evalErrors: [] };
  let queue = Promise.resolve();
  await context.exposeBinding('__toHost', (source, message) => {
    host.sent.push(message);
    // Messages are handled one after another in the order posted, as the
    // UI thread handles them.
    queue = queue.then(async () => {
      const events = await harness.send({ ...message, sender: source.frame.url(), answer: byMessage });
      host.events.push(...events);
      for (const e of events) {
        if (e.evaluate !== undefined) {
          await source.frame.evaluate((s) => { (0, eval)(s); }, e.evaluate)
            .catch((err) => host.evalErrors.push(err.message));
        } else if (e.answer !== undefined) {
          await source.frame.evaluate((a) => { const r = JSON.parse(a); window._rpc.settle(r[0], r[1], r[2]); }, e.answer)
            .catch((err) => host.evalErrors.push(err.message));
        }
      }
    });
  });
  await context.addInitScript(webviewStandIn);
  await context.addInitScript(scripts.transport);
  for (const stub of stubs) await context.addInitScript(stub);
  await context.route('**/*', (route) => route.fulfill({
    contentType: 'text/html; charset=utf-8', body: '<!doctype html><title>app</title><p>app</p>',
  }));
  const page = await context.newPage();
  await page.goto(address);
  const close = async () => { harness.close(); await context.close(); };

  const pendingCalls = async () => {
    const seqs = await page.evaluate(() => Object.keys(window._rpc || {})
      .filter((k) => k !== 'nextSeq' && window._rpc[k] !== undefined)).catch(() => []);
    return seqs.map((seq) => {
      const record = host.sent.map((m) => { try { return JSON.parse(m.text); } catch { return null; } })
        .find((r) => r && String(r.id) === seq);
      return record ? `call ${seq}, ${record.method}(${JSON.stringify(record.params).slice(1, -1)})` : `call ${seq}`;
    });
  };
  const within = async (promise, what) => {
    const expired = Symbol('expired');
    let timer;
    const limit = new Promise((resolve) => { timer = setTimeout(resolve, SETTLE_MS, expired); });
    const outcome = await Promise.race([promise, limit]).finally(() => clearTimeout(timer));
    if (outcome !== expired) return outcome;
    const pending = await pendingCalls();
    const errors = host.evalErrors.length ? `; reply scripts that failed: ${host.evalErrors.join(' | ')}` : '';
    throw new Error(`${what} did not settle within ${SETTLE_MS / 1000} s; pending in the page: ` +
      `${pending.join('; ') || 'nothing'}${errors}`);
  };
  return { context, page, host, close, within, settled: () => within(queue, "the native side's answers") };
}

test('calls in a fresh document are numbered 1, 2, 3 and settle in that order', async () => {
  const app = await openApp();
  try {
    for (let round = 0; round < 2; round++) {
      const result = await app.within(app.page.evaluate(async () => {
        const order = [];
        const calls = [window.echo('a'), window.echo({ b: [1, null] }), window.sum(1, 2, 3)]
          .map((p, i) => p.then((v) => { order.push([i, v]); }));
        await Promise.all(calls);
        const rpc = window._rpc;
        return { order, nextSeq: rpc.nextSeq, cleared: [1, 2, 3].map((k) => k in rpc && rpc[k] === undefined) };
      }), `three calls in document ${round + 1}`);
      assert.deepEqual(result.order, [[0, 'a'], [1, { b: [1, null] }], [2, 6]]);
      assert.equal(result.nextSeq, 4);
      assert.deepEqual(result.cleared, [true, true, true]);
      const ids = app.host.sent.slice(-3).map((m) => JSON.parse(m.text).id);
      assert.deepEqual(ids, [1, 2, 3]);
      await app.page.reload();  // a new document starts a new registry
    }
    assert.deepEqual(app.host.evalErrors, []);
  } finally { await app.close(); }
});

test('rejections carry the error text as a plain string', async () => {
  const app = await openApp();
  // Quotes, backslashes, line breaks and a line separator, all of which a
  // reply script must escape to stay one string.
  const awkward = 'bad:say "hi" to C:\\dir\\ \'now\'\nnext\r\nline\u2028after';
  try {
    const outcomes = await app.within(app.page.evaluate(async (awkward) => {
      const settle = (p) => p.then((v) => ['resolved', v], (e) => ['rejected', e]);
      return [
        await settle(window.openExternal()),
        await settle(window.openExternal('a', 'b')),
        await settle(window.openExternal(5)),
        await settle(window.openExternal(null)),
        await settle(window.openExternal(undefined)),
        await settle(window.openExternal('bad:x')),
        await settle(window.openExternal('https://example.org/')),
        await settle(window.fail()),
        await settle(window.openExternal(awkward)),
      ];
    }, awkward), 'the rejected and resolved calls');
    assert.deepEqual(outcomes, [
      ['rejected', 'function arguments mismatch'],
      ['rejected', 'function arguments mismatch'],
      ['rejected', 'cannot read a number as a text parameter'],
      ['resolved', null],
      ['resolved', null],
      ['rejected', 'cannot open bad:x'],
      ['resolved', null],
      ['rejected', 'it failed'],
      ['rejected', `cannot open ${awkward}`],
    ]);
    const opened = app.host.events.filter((e) => 'opened' in e).map((e) => e.opened);
    assert.deepEqual(opened, ['', '', 'bad:x', 'https://example.org/', awkward]);
    assert.deepEqual(app.host.evalErrors, []);
  } finally { await app.close(); }
});

test('a call to a name that nothing is bound to rejects with the name, however hostile', async () => {
  const app = await openApp();
  try {
    const names = ['notBound', 'OpenExternal', '', '__proto__', 'a"); alert(1); ("', 'back\\slash\\',
      'line\nbreak\r\u2028\u2029end', '\u0000nul', '</script><script>x()</script>', 'caf\u00e9 \ud83d\ude00'];
    const outcomes = await app.page.evaluate(async (names) => {
      // Hand-made records: a stub exists only for bound names.
      const call = (name) => {
        const rpc = window._rpc;
        const seq = rpc.nextSeq++;
        const promise = new Promise((resolve, reject) => { rpc[seq] = { resolve, reject }; });
        window.external.invoke(JSON.stringify({ id: seq, method: name, params: [] }));
        // A reply script that does not run (say, one the name broke) must
        // fail the test, not hang it.
        const late = new Promise((resolve) => setTimeout(() => resolve(['pending']), 2000));
        return Promise.race([promise.then((v) => ['resolved', v], (e) => ['rejected', e]), late]);
      };
      const out = [];
      for (const name of names) out.push(await call(name));
      return out;
    }, names);
    assert.deepEqual(outcomes, names.map((n) => ['rejected', `no native function is bound to ${n}`]));
    assert.equal(app.host.events.filter((e) => 'opened' in e).length, 0);
    assert.deepEqual(app.host.evalErrors, []);
  } finally { await app.close(); }
});

test('an argument the page cannot serialise throws, posts nothing and stays pending', async () => {
  const app = await openApp();
  try {
    const result = await app.page.evaluate(() => {
      const cyclic = {};
      cyclic.self = cyclic;
      let thrown = null;
      try { window.echo(cyclic); } catch (e) { thrown = e.constructor.name; }
      return { thrown, pending: typeof window._rpc[1]?.resolve, nextSeq: window._rpc.nextSeq };
    });
    assert.deepEqual(result, { thrown: 'TypeError', pending: 'function', nextSeq: 2 });
    await app.within(app.page.evaluate(() => window.echo(7)), 'the call after it');  // the next call still works
    await app.settled();
    assert.equal(app.host.sent.length, 1);
    assert.equal(JSON.parse(app.host.sent[0].text).id, 2);
  } finally { await app.close(); }
});

test('two stubs for a rebound name leave one function and one registry', async () => {
  const stub = scripts.stubs.echo;
  const app = await openApp({ stubs: [stub, scripts.stubs.sum, stub] });
  try {
    const result = await app.within(app.page.evaluate(async () => {
      const values = [await window.echo(1), await window.sum(2, 3), await window.echo(4)];
      return { values, nextSeq: window._rpc.nextSeq };
    }), 'calls through the rebound stubs');
    assert.deepEqual(result, { values: [1, 5, 4], nextSeq: 4 });
    assert.deepEqual(app.host.sent.map((m) => JSON.parse(m.text).id), [1, 2, 3]);
  } finally { await app.close(); }
});

test('every string message is echoed; unreadable ones only logged', async () => {
  const app = await openApp();
  try {
    await app.within(app.page.evaluate(async () => {
      window.chrome.webview.postMessage('hello');
      window.chrome.webview.postMessage('{"id":"1","method":"echo"}');
      window.chrome.webview.postMessage({ id: 1, method: 'echo', params: [] });
      await window.echo('x');
    }), "the echo('x') call after the hand-made messages");
    await app.settled();
    const texts = app.host.sent.map((m) => m.text);
    const posts = app.host.events.filter((e) => 'post' in e).map((e) => e.post);
    assert.deepEqual(posts, [texts[0], texts[1], texts[3]]);
    const logs = app.host.events.filter((e) => 'log' in e).map((e) => e.log);
    assert.equal(logs.length, 3);
    for (const line of logs) assert.match(line, /^invalid RPC message: /);
    assert.match(logs[2], /empty message/);
    const evaluated = app.host.events.filter((e) => 'evaluate' in e);
    assert.equal(evaluated.length, 1, 'only the readable record is answered');
  } finally { await app.close(); }
});

test('a document outside the application is refused', async () => {
  const app = await openApp({ address: OTHER });
  try {
    const outcome = await app.within(
      app.page.evaluate(() => window.openExternal('https://x.example/').then(() => 'resolved', (e) => e)),
      'the refused call');
    assert.equal(outcome, 'this page may not call native functions');
    assert.equal(app.host.events.filter((e) => 'opened' in e).length, 0);
    assert.ok(app.host.events.some((e) => e.log === `refused RPC call from ${OTHER}`));
  } finally { await app.close(); }
});

test('replies by script and by message settle through the one window._rpc.settle', async () => {
  for (const byMessage of [false, true]) {
    const app = await openApp({ byMessage });
    try {
      const result = await app.within(app.page.evaluate(async () => {
        const rpc = window._rpc;
        const seen = [];
        const settle = rpc.settle;
        rpc.settle = function (id, how, value) { seen.push([id, how]); return settle.call(this, id, how, value); };
        const outcome = (p) => p.then((v) => ['resolved', v], (e) => ['rejected', e]);
        const values = [await outcome(window.echo({ a: 'é' })), await outcome(window.fail())];
        return { values, seen, keys: Object.keys(rpc), cleared: [1, 2].map((k) => k in rpc && rpc[k] === undefined) };
      }), `two calls answered by ${byMessage ? 'message' : 'script'}`);
      assert.deepEqual(result.values, [['resolved', { a: 'é' }], ['rejected', 'it failed']]);
      assert.deepEqual(result.seen, [[1, 'resolve'], [2, 'reject']]);
      // The entries stay as undefined; settle is no call number.
      assert.deepEqual(result.keys, ['1', '2', 'nextSeq']);
      assert.deepEqual(result.cleared, [true, true]);
      const kinds = app.host.events.filter((e) => 'evaluate' in e || 'answer' in e).map((e) => Object.keys(e)[0]);
      assert.deepEqual(kinds, byMessage ? ['answer', 'answer'] : ['evaluate', 'evaluate']);
      assert.deepEqual(app.host.evalErrors, []);
    } finally { await app.close(); }
  }
});
