// window.tarnly for the app's own page, injected by the shell at document start, over
// either web view's message channel: WebKit's script message handler answers each post
// with a promise of the reply text; WebView2's chrome.webview answers with a message
// that carries the call's number. The host decides every call (host/bridge_core) and
// sends events by calling __dispatch. The secret lives only in this closure: a frame of
// another origin cannot read it, and calls without it are refused.
(() => {
  const secret = '__TARNLY_SECRET__';
  const origin = '__TARNLY_ORIGIN__';
  // The host hears no longer message; a longer call is refused here with the host's text,
  // since the host cannot say which call it refused without reading it.
  const maxMessageBytes = Number('__TARNLY_MAX_MESSAGE_BYTES__');
  // The top frame of the app's origin only; the host checks the sender again.
  if (window.tarnly || window.top !== window || !String(location.href).startsWith(`${origin}/`)) return;
  const text = (error) => (typeof error === 'string' ? error : String((error && error.message) || error));

  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarnly;
  const webview = window.chrome && window.chrome.webview;
  let send;
  if (handler) {
    const post = handler.postMessage.bind(handler);
    send = (call, message) => post(message);
  } else if (webview) {
    const waiting = new Map();
    webview.addEventListener('message', (event) => {
      if (typeof event.data !== 'string') return;
      let call;
      try {
        call = JSON.parse(event.data).call;
      } catch (error) {
        return;
      }
      const entry = waiting.get(call);
      if (!entry) return;
      waiting.delete(call);
      entry.resolve(event.data);
    });
    send = (call, message) =>
      new Promise((resolve, reject) => {
        waiting.set(call, { resolve, reject });
        try {
          webview.postMessage(message);
        } catch (error) {
          waiting.delete(call);
          reject(error);
        }
      });
  } else {
    return;
  }

  // UTF-8 bytes of a JSON text (which holds no lone surrogate: each of a pair counts 2).
  const utf8Length = (message) => {
    let bytes = 0;
    for (let i = 0; i < message.length; i += 1) {
      const unit = message.charCodeAt(i);
      bytes += unit < 0x80 ? 1 : unit < 0x800 || (unit >= 0xd800 && unit < 0xe000) ? 2 : 3;
    }
    return bytes;
  };

  let next = 1;
  // Settles with the host's answer as it came, {ok: true, value} or {ok: false, error,
  // code}, and never rejects: a failure here gets a code of its own too.
  const call = (command, args) => {
    const number = next++;
    let message;
    try {
      message = JSON.stringify({ call: number, secret, command: String(command), args: args === undefined ? null : args });
    } catch (error) {
      return Promise.resolve({
        ok: false,
        error: `invalid args for command \`${String(command)}\`: ${text(error)}`,
        code: 'invalid_arguments',
      });
    }
    if (utf8Length(message) > maxMessageBytes) {
      return Promise.resolve({
        ok: false,
        error: `bridge: a message may be at most ${maxMessageBytes} bytes long`,
        code: 'message_too_long',
      });
    }
    return send(number, message).then(
      (reply) => {
        const answer = JSON.parse(reply);
        return answer.ok
          ? { ok: true, value: answer.value }
          : { ok: false, error: answer.error, code: typeof answer.code === 'string' ? answer.code : 'failed' };
      },
      (error) => ({ ok: false, error: text(error), code: 'failed' }),
    );
  };
  // The value, or a rejection with the failure's text.
  const invoke = (command, args) =>
    call(command, args).then((answer) => {
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  const listeners = new Map();
  const listen = (event, listener) => {
    const key = String(event);
    if (!listeners.has(key)) listeners.set(key, new Set());
    const entry = (payload) => listener(payload);
    listeners.get(key).add(entry);
    return () => {
      const set = listeners.get(key);
      if (set) set.delete(entry);
    };
  };
  const dispatch = (event, payload) => {
    for (const entry of [...(listeners.get(event) || [])]) {
      try {
        entry(payload);
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  };
  Object.defineProperty(window, 'tarnly', {
    value: Object.freeze({ call, invoke, listen, __dispatch: dispatch }),
    writable: false,
    configurable: false,
  });
})();
