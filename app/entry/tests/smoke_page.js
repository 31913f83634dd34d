// The window smoke test's page script: the program runs it at the start of every page when
// TORVEL_TEST_PAGE_SCRIPT names this file, and writes the pages' console to standard output, where
// the test reads every "torvel-smoke {...}" line. The embedded page boots as it always does; once
// it has revealed the main window, this script calls the bridge and finally asks to close (with
// `smokeEventsOnly = true` put before it, it only reports its load and the events). When the
// test puts `smokeMedia = true`, ui/tests/shared/image_readback.js and page_until.js before this script (it has
// started the program with a root holding a photo and a 3 s clip), the page also loads the photo's thumbnail and the clip by the addresses
// the page itself gives them: the clip's is the shell's loopback address for the media scheme.
// Every content policy violation of a page is reported; each page also makes one load its
// window's policy refuses, which shows that the policy is in force there.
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
  document.addEventListener('securitypolicyviolation', (e) =>
    say('violation', { directive: e.effectiveDirective || e.violatedDirective, blocked: e.blockedURI }));
  // Settles once the page has been told of the refusal, or after 60 s (a bound for a page that is
  // never told, which the test then finds).
  const refusedProbe = (src) => {
    const told = new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation', (e) => e.blockedURI.startsWith(src) && resolve());
      setTimeout(resolve, 60000);
    });
    const probe = new Image();
    probe.src = src;
    return told;
  };
  if (location.pathname === '/splash.html') {
    say('splash-media-base', typeof window.__torvelMediaBase);
    // The splash window is granted no picture scheme.
    refusedProbe('thumb://localhost/refused-probe');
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
  // The signal test puts `smokeEventsOnly = true` before this script: the page only reports.
  if (typeof smokeEventsOnly !== 'undefined') return;

  // The page's own address form for the desktop shell (ui/src/bridge/webkit.ts).
  const schemeUrl = (scheme, path) => {
    const base = scheme === 'media' ? window.__torvelMediaBase : undefined;
    return base ? `${base}/media/${encodeURIComponent(path)}` : `${scheme}://localhost/${encodeURIComponent(path)}`;
  };
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Never leaves the test waiting on an element that neither loads nor fails.
  // The bound is for a stuck element, not a timing under test: a loaded machine may take long.
  const within = (promise, what) =>
    Promise.race([promise, pause(60000).then(() => Promise.reject(new Error(`no answer to ${what} in 60 s`)))]);

  // Which id is the photo and which the clip, once the scan has catalogued both and the photo's
  // thumbnail is stored: asked of the program and of the thumb scheme the way the page asks them
  // (a command; an image), since the page's policy lets it fetch neither scheme.
  const fileName = async (id) => (await settle(post({ kind: 'invoke', cmd: 'media_info', args: { id } }))).ok?.filename;
  const imageLoads = (src) => {
    const img = new Image();
    img.src = src;
    return within(img.decode(), src).then(() => true, () => false);
  };
  const mediaIds = async () => {
    const end = Date.now() + 120000;
    while (Date.now() < end) {
      const found = {};
      for (const id of [1, 2, 3]) {
        const name = await fileName(id);
        if (name === 'photo.jpg') found.photo = id;
        if (name === 'photo2.jpg') found.photo2 = id;
        if (name === 'clip.mp4') found.video = id;
      }
      if (found.photo !== undefined && found.photo2 !== undefined && found.video !== undefined && (await imageLoads(schemeUrl('thumb', String(found.photo))))) {
        return found;
      }
      await pause(100);
    }
    throw new Error('the photo and the clip were not catalogued with a thumbnail');
  };

  const thumbCheck = async (id) => {
    const img = new Image();
    // The thumb scheme is another origin than the page's: reading the canvas back needs CORS.
    img.crossOrigin = 'anonymous';
    img.src = schemeUrl('thumb', String(id));
    await within(img.decode(), 'the thumbnail');
    return torvelImageReadback(img);
  };

  const videoCheck = async (src) => {
    const v = document.createElement('video');
    v.muted = true;
    v.preload = 'auto';
    const once = (name) =>
      within(
        new Promise((resolve, reject) => {
          v.addEventListener(name, resolve, { once: true });
          v.addEventListener('error', () => reject(new Error(`video error ${v.error?.code}`)), { once: true });
        }),
        name,
      );
    const loaded = once('loadedmetadata');
    v.src = src;
    await loaded;
    const seeked = once('seeked');
    v.currentTime = 2;
    await seeked;
    // Whether it came from the loopback address, told without the address's secret.
    return { duration: v.duration, at: v.currentTime, loopback: v.currentSrc.startsWith('http://127.0.0.1:') };
  };

  // Waits for `probe` to answer something truthy, for at most `seconds`: page_until.js, which the
  // test puts before this script with the media.
  const until = (probe, what, seconds) => torvelUntil(probe, what, seconds);
  const tileOf = (id) => until(() => document.querySelector(`img.thumb[data-id="${id}"]`), `tile ${id}`);
  const mouse = (el, type, init = {}) => el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, ...init }));

  // The page's own viewer: opened on the photo by a double-click, moved to the clip through the
  // filmstrip, where the clip plays to its end.
  const viewerCheck = async (ids) => {
    mouse(await tileOf(ids.photo), 'dblclick');
    const at = [...document.querySelectorAll('img.thumb')].findIndex((img) => Number(img.dataset.id) === ids.video);
    const film = await until(() => document.querySelectorAll('.viewer .film-item')[at], 'the filmstrip');
    film.click();
    try {
      // The element as it is now (the viewer may render it anew), asked again to play while it
      // stands paused before its end: a play asked before its source has loaded can be refused.
      let asked = 0;
      // The element's loading, playing and position events, with the time each came and where it stood,
      // for the report of a clip that stands still.
      const heard = [];
      const started = Date.now();
      const listened = new WeakSet();
      const listen = (v) => {
        if (listened.has(v)) return;
        listened.add(v);
        for (const name of ['timeupdate', 'loadstart', 'loadedmetadata', 'loadeddata', 'canplay', 'canplaythrough', 'play', 'playing', 'waiting', 'stalled', 'suspend', 'progress', 'seeking', 'seeked', 'pause', 'ended', 'error', 'emptied', 'abort']) {
          v.addEventListener(name, () => heard.push(`${((Date.now() - started) / 1000).toFixed(2)} ${name} at=${v.currentTime.toFixed(3)} ready=${v.readyState} net=${v.networkState} buffered=${v.buffered.length ? v.buffered.end(v.buffered.length - 1).toFixed(2) : 0}`));
        }
      };
      return await until(() => {
        const v = document.querySelector('.viewer video');
        if (!v) return null;
        listen(v);
        v.muted = true;
        if (v.ended) return { duration: v.duration, at: v.currentTime, ended: true, loopback: v.currentSrc.startsWith('http://127.0.0.1:') };
        if (v.paused && Date.now() - asked > 1000) {
          asked = Date.now();
          v.play().catch(() => {});
        }
        return null;
      }, 'playback to the end', 120).catch((e) => {
        const v = document.querySelector('.viewer video');
        const state = v ? { ready: v.readyState, network: v.networkState, error: v.error?.code ?? null, paused: v.paused, at: v.currentTime, duration: v.duration, heard: heard.slice(-60) } : 'no video element';
        throw new Error(`${e.message}: ${JSON.stringify(state)}`);
      });
    } finally {
      document.querySelector('.viewer .back')?.click();
      await until(() => !document.querySelector('.viewer'), 'the viewer\'s close');
    }
  };

  // The print view on both photos, printed through the web view's print operation, which the
  // program points at the test's file.
  const printCheck = async (ids) => {
    mouse(await tileOf(ids.photo), 'click');
    mouse(await tileOf(ids.photo2), 'click', { ctrlKey: true });
    // The File menu, opened once both photos show selected, and its print entry.
    await until(() => document.querySelectorAll('img.thumb.selected').length === 2, 'the selection');
    document.querySelector('.menu-trigger').click();
    const entry = await until(() => document.querySelector('.menu-item[data-id="print"][aria-disabled="false"]'), 'the print entry');
    entry.click();
    await until(() => document.querySelectorAll('.print-view .sheet').length === 2, 'two sheets');
    await until(() => document.querySelector('.sheet.current img.print-photo')?.complete, 'the preview');
    // The second sheet takes the 10 × 15 cm size, the first keeps the list's first; each sheet's
    // size goes back to the test, which measures the photo on its page of the PDF.
    const second = document.querySelectorAll('.print-view .sheet')[1].querySelector('.size-choice select');
    const large = [...second.options].find((o) => /^10 × 15 cm$/.test(o.textContent.trim()));
    if (large) {
      second.value = large.value;
      second.dispatchEvent(new Event('change', { bubbles: true }));
      await until(() => document.querySelectorAll('.print-view .sheet')[1].querySelector('.photo-box').style.getPropertyValue('--box-w') === '10cm', 'the second sheet\'s size');
    }
    const sizes = [...document.querySelectorAll('.print-view .sheet .photo-box')].map((box) => [box.style.getPropertyValue('--box-w'), box.style.getPropertyValue('--box-h')].map((v) => parseFloat(v)));
    const afterprint = new Promise((resolve) => window.addEventListener('afterprint', () => resolve(true), { once: true }));
    document.querySelector('.print-toolbar .primary').click();
    const fired = await Promise.race([afterprint, pause(60000).then(() => false)]);
    // Once the run has ended the focus is back in the view, so that its keys work again.
    const inView = () => document.querySelector('.print-view')?.contains(document.activeElement);
    const focused = fired ? await until(() => !document.querySelector('.print-toolbar .primary').disabled && inView(), 'the focus back in the view').catch(() => false) : false;
    return { sheets: document.querySelectorAll('.print-view .sheet').length, sizes, afterprint: fired, focused };
  };

  const mediaChecks = async () => {
    const ids = await settle(mediaIds());
    if (ids.error) return { ids };
    const checks = { thumb: await settle(thumbCheck(ids.ok.photo)), video: await settle(videoCheck(schemeUrl('media', String(ids.ok.video)))) };
    checks.viewer = await settle(viewerCheck(ids.ok));
    checks.print = await settle(printCheck(ids.ok));
    return checks;
  };

  // Runs once main is visible: when it is revealed, or at once where the start-up watchdog revealed
  // it before this page loaded.
  let ran = false;
  const runChecks = async () => {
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
    // Another port of the loopback address than the media server's.
    await refusedProbe('http://127.0.0.1:9/refused-probe');
    if (typeof smokeMedia !== 'undefined') say('media', await mediaChecks());
    say('close', await settle(post({ kind: 'op', op: 'close', args: {} })));
  };
  document.addEventListener('visibilitychange', () => {
    say('visibility', document.visibilityState);
    runChecks();
  });
  runChecks();
})();
