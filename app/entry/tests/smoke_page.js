// The window smoke test's page script: the program runs it at the start of every page when
// TORVEL_TEST_PAGE_SCRIPT names this file, and writes the pages' console to standard output, where
// the test reads every "torvel-smoke {...}" line. The embedded page boots as it always does; once
// it has revealed the main window, this script calls the bridge and finally asks to close.
(() => {
  const say = (what, detail) =>
    console.log('torvel-smoke ' + JSON.stringify({ page: location.pathname, what, detail }));
  const post = (message) => window.webkit.messageHandlers.torvel.postMessage(message);
  const settle = (promise) =>
    promise.then(
      (value) => (value instanceof ArrayBuffer ? { bytes: value.byteLength } : { ok: value }),
      (error) => ({ error: error instanceof Error ? error.message : String(error) }),
    );

  say('loaded', document.visibilityState);
  if (location.pathname === '/splash.html') {
    settle(post({ kind: 'op', op: 'minimize', args: {} })).then((answer) => say('splash-op', answer));
    return;
  }

  // The page's own call of startup_ready, and whether main was still hidden then.
  const handler = window.webkit.messageHandlers.torvel;
  const send = handler.postMessage.bind(handler);
  Object.defineProperty(handler, 'postMessage', {
    value: (message) => {
      if (message && message.cmd === 'startup_ready') say('startup_ready', document.visibilityState);
      return send(message);
    },
  });

  // Every event passes through here before the page's own bridge, which installs window.__torvel.
  let bridge = null;
  Object.defineProperty(window, '__torvel', {
    configurable: true,
    get: () => ({
      dispatch(name, payload) {
        say('event', { name, payload });
        if (bridge) bridge.dispatch(name, payload);
      },
    }),
    set: (value) => {
      bridge = value;
    },
  });

  let ran = false;
  document.addEventListener('visibilitychange', async () => {
    say('visibility', document.visibilityState);
    if (document.visibilityState !== 'visible' || ran) return;
    ran = true;
    const answers = {
      json: await settle(post({ kind: 'invoke', cmd: 'config', args: {} })),
      bytes: await settle(post({ kind: 'invoke', cmd: 'grid', args: { filter: {} } })),
      failing: await settle(post({ kind: 'invoke', cmd: 'no_such_command', args: {} })),
      malformed: await settle(post(42)),
      oversized: await settle(post({ kind: 'invoke', cmd: 'config', args: { x: 'a'.repeat(17 * 1024 * 1024) } })),
      ungranted: await settle(post({ kind: 'op', op: 'reveal_item_in_dir', args: {} })),
      file_url: await settle(post({ kind: 'op', op: 'open_url', args: { url: 'file:///etc/passwd' } })),
      after: await settle(post({ kind: 'invoke', cmd: 'config', args: {} })),
    };
    say('answers', answers);
    say('close', await settle(post({ kind: 'op', op: 'close', args: {} })));
  });
})();
