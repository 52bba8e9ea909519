// The page-side bridge script (src/host/page_bridge.js), the one both shells inject,
// run in a fresh script context per case over each web view's message channel: WebKit's
// handler that answers with a promise, and WebView2's chrome.webview that answers with
// messages. The host's side is a stand-in here; its decisions are tested in C++.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const source = readFileSync(process.env.TARNLY_PAGE_BRIDGE_JS, 'utf8');
const origin = 'https://app.tarnly.invalid';
const secret = 'f00d';
// A small cap, so that a case can pass it.
const maxMessageBytes = 200;
const script = source
  .replaceAll('__TARNLY_SECRET__', secret)
  .replaceAll('__TARNLY_ORIGIN__', origin)
  .replaceAll('__TARNLY_MAX_MESSAGE_BYTES__', String(maxMessageBytes));

// A value of the script's own realm as a plain value of this one.
const plain = (value) => JSON.parse(JSON.stringify(value));

// The reply text a host would give for one posted message.
const answer = (text) => {
  const message = JSON.parse(text);
  if (message.command === 'fail')
    return JSON.stringify({ call: message.call, ok: false, error: 'it failed', code: 'window_closed' });
  // A host from before the codes.
  if (message.command === 'fail-old') return JSON.stringify({ call: message.call, ok: false, error: 'it failed' });
  return JSON.stringify({ call: message.call, ok: true, value: { echoed: message.args, secret: message.secret } });
};

// A window of the given kind at `href`; `top` false makes it a frame.
const world = ({ kind, href = `${origin}/index.html`, top = true, post } = {}) => {
  const window = { location: { href }, setTimeout };
  window.top = top ? window : {};
  const posted = [];
  const listeners = [];
  if (kind === 'webkit') {
    window.webkit = {
      messageHandlers: {
        tarnly: {
          postMessage(text) {
            posted.push(text);
            return post ? post(text) : Promise.resolve(answer(text));
          },
        },
      },
    };
  } else if (kind === 'webview2') {
    window.chrome = {
      webview: {
        postMessage(text) {
          posted.push(text);
          if (post) post(text);
        },
        addEventListener(type, listener) {
          if (type === 'message') listeners.push(listener);
        },
      },
    };
  }
  const deliver = (data) => listeners.forEach((listener) => listener({ data }));
  const context = vm.createContext({ window, location: window.location, setTimeout });
  vm.runInContext(script, context);
  return { window, posted, deliver };
};

for (const kind of ['webkit', 'webview2']) {
  test(`${kind}: a call carries the secret and a number and settles with the host's answer`, async () => {
    const host = [];
    const { window, posted, deliver } = world({
      kind,
      post: kind === 'webview2' ? (text) => host.push(text) : undefined,
    });
    const first = window.tarnly.invoke('echo', { a: 1 });
    const second = window.tarnly.invoke('fail').then(
      (value) => ({ value }),
      (error) => ({ error }),
    );
    if (kind === 'webview2') {
      // Answers come back in any order, each matched by its number; others are ignored.
      deliver(answer(host[1]));
      deliver(JSON.stringify({ call: 99, ok: true, value: 'stray' }));
      deliver({ not: 'a string' });
      deliver('not json');
      deliver(answer(host[0]));
    }
    assert.deepEqual(plain(await first), { echoed: { a: 1 }, secret });
    assert.deepEqual(plain(await second), { error: 'it failed' });
    const messages = posted.map((text) => JSON.parse(text));
    assert.deepEqual(
      messages.map(({ call, command, args }) => ({ call, command, args })),
      [
        { call: 1, command: 'echo', args: { a: 1 } },
        { call: 2, command: 'fail', args: null },
      ],
    );
    assert.ok(messages.every((message) => message.secret === secret));
  });

  test(`${kind}: call() settles with the answer whole, a failure with its code`, async () => {
    const host = [];
    const { window, deliver } = world({ kind, post: kind === 'webview2' ? (text) => host.push(text) : undefined });
    const calls = [
      window.tarnly.call('echo', { a: 1 }),
      window.tarnly.call('fail'),
      window.tarnly.call('fail-old'),
      window.tarnly.call('echo', { big: 1n }),
      window.tarnly.call('echo', { word: 'a'.repeat(maxMessageBytes) }),
    ];
    if (kind === 'webview2') host.forEach((text) => deliver(answer(text)));
    const answers = plain(await Promise.all(calls));
    assert.deepEqual(answers.slice(0, 3), [
      { ok: true, value: { echoed: { a: 1 }, secret } },
      { ok: false, error: 'it failed', code: 'window_closed' },
      { ok: false, error: 'it failed', code: 'failed' },
    ]);
    assert.deepEqual(
      answers.slice(3).map(({ ok, code }) => ({ ok, code })),
      [
        { ok: false, code: 'invalid_arguments' },
        { ok: false, code: 'message_too_long' },
      ],
    );
  });

  test(`${kind}: arguments that cannot be sent reject with the bridge's text`, async () => {
    const { window, posted } = world({ kind });
    await assert.rejects(window.tarnly.invoke('echo', { big: 1n }), (error) =>
      error.startsWith('invalid args for command `echo`: '),
    );
    assert.equal(posted.length, 0);
  });

  test(`${kind}: a call longer than the host hears is refused before it is posted`, async () => {
    // The message around the word takes 62 bytes; its characters take 1, 2, 3 and 4 (a pair) bytes each.
    const cases = [
      { word: 'a'.repeat(138), posted: true },
      { word: 'a'.repeat(139), posted: false },
      { word: 'é'.repeat(69), posted: true },
      { word: `${'é'.repeat(69)}a`, posted: false },
      { word: '中'.repeat(46), posted: true },
      { word: `${'中'.repeat(46)}a`, posted: false },
      { word: `${'😀'.repeat(34)}aa`, posted: true },
      { word: `${'😀'.repeat(34)}aaa`, posted: false },
    ];
    for (const { word, posted: expected } of cases) {
      const { window, posted } = world({ kind, post: kind === 'webview2' ? () => {} : undefined });
      const result = window.tarnly.invoke('echo', { word });
      if (expected) {
        assert.equal(posted.length, 1, word);
        assert.equal(Buffer.byteLength(posted[0]), maxMessageBytes, word);
        continue;
      }
      await assert.rejects(
        result,
        (error) => error === `bridge: a message may be at most ${maxMessageBytes} bytes long`,
      );
      assert.equal(posted.length, 0, word);
    }
  });

  test(`${kind}: events reach every listener until it stops listening`, () => {
    const { window } = world({ kind });
    const heard = [];
    const stop = window.tarnly.listen('global-shortcut', (payload) => heard.push(['a', payload]));
    window.tarnly.listen('global-shortcut', (payload) => heard.push(['b', payload]));
    window.tarnly.__dispatch('global-shortcut', { shortcut: 'Ctrl+Alt+H', state: 'Pressed' });
    stop();
    window.tarnly.__dispatch('global-shortcut', 2);
    window.tarnly.__dispatch('other', 3);
    assert.deepEqual(plain(heard), [
      ['a', { shortcut: 'Ctrl+Alt+H', state: 'Pressed' }],
      ['b', { shortcut: 'Ctrl+Alt+H', state: 'Pressed' }],
      ['b', 2],
    ]);
  });

  test(`${kind}: window.tarnly cannot be replaced`, () => {
    const { window } = world({ kind });
    const bridge = window.tarnly;
    assert.throws(() => {
      'use strict';
      Object.defineProperty(window, 'tarnly', { value: {} });
    });
    assert.equal(window.tarnly, bridge);
    assert.ok(Object.isFrozen(bridge));
  });

  for (const [name, place] of [
    ['a frame', { top: false }],
    ['another origin', { href: 'https://example.com/index.html' }],
    ['an origin that only starts like ours', { href: `${origin}.example.com/index.html` }],
    ['our origin without a path', { href: origin }],
  ]) {
    test(`${kind}: no bridge in ${name}`, () => {
      const { window } = world({ kind, ...place });
      assert.equal(window.tarnly, undefined);
    });
  }
}

test('webview2: a post that throws rejects the call', async () => {
  const { window } = world({
    kind: 'webview2',
    post: () => {
      throw new Error('closed');
    },
  });
  await assert.rejects(window.tarnly.invoke('echo'), (error) => error === 'closed');
});

test('no web view channel, no bridge', () => {
  const { window } = world({ kind: 'none' });
  assert.equal(window.tarnly, undefined);
});
