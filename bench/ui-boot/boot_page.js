// The window boot bench's page script: the program runs it at the start of every page when
// TORVEL_TEST_PAGE_SCRIPT names this file and writes the pages' console to standard output, where
// ui_boot.mjs reads every "torvel-boot {...}" line. Each line carries the page, the moment and
// the wall clock at it in milliseconds since the epoch (the page's high-resolution clock), so that
// the bench can set it against the moment it launched the program.
//
// A frame counts as painted when a message posted from its animation callback has run: the
// callback runs before the frame is drawn and the message after it is out.
(() => {
  const now = () => performance.timeOrigin + performance.now();
  const say = (what, extra = {}) =>
    console.log('torvel-boot ' + JSON.stringify({ page: location.pathname, what, at: now(), ...extra }));
  const afterFrame = (fn) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => fn();
      channel.port2.postMessage(null);
    });

  say('document');
  document.addEventListener('DOMContentLoaded', () => {
    say('parsed');
    // How late a timer of 35 ms comes in the page as it is then (hidden or shown).
    const asked = now();
    setTimeout(() => say('timer', { late: now() - asked - 35 }), 35);
  });

  if (location.pathname === '/splash.html') {
    // The splash's content: its stylesheet and logo are in once the load event has come.
    window.addEventListener('load', () => afterFrame(() => say('painted')));
    return;
  }

  // The first grid request and its answer, through the page's own bridge calls.
  const handler = window.webkit.messageHandlers.torvel;
  const send = handler.postMessage.bind(handler);
  let gridSeen = false;
  Object.defineProperty(handler, 'postMessage', {
    value: (message) => {
      const sent = send(message);
      const cmd = message && message.cmd;
      if (cmd === 'config') say(cmd);
      // The hidden page's viewport and tiles when it asks to be shown.
      if (cmd === 'startup_ready')
        say(cmd, { viewport: [innerWidth, innerHeight], tiles: document.querySelectorAll('.scroller img.thumb').length });
      if (cmd === 'grid' && !gridSeen) {
        gridSeen = true;
        say('grid-sent');
        sent.then(() => say('grid-answered'), () => say('grid-failed'));
      }
      return sent;
    },
  });

  // The first frame of the shown window in which every tile on screen has its picture.
  const onScreen = () =>
    [...document.querySelectorAll('.scroller img.thumb')].filter((img) => {
      const box = img.getBoundingClientRect();
      return box.bottom > 0 && box.top < innerHeight && box.right > 0 && box.left < innerWidth;
    });
  let done = false;
  const watch = () => {
    if (done || document.visibilityState !== 'visible') return;
    requestAnimationFrame(() => {
      const tiles = onScreen();
      if (tiles.length === 0 || !tiles.every((img) => img.complete && img.naturalWidth > 0)) return watch();
      done = true;
      Promise.all(tiles.map((img) => img.decode().catch(() => {}))).then(() =>
        afterFrame(() => say('tiles', { count: tiles.length })),
      );
    });
  };
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') say('visible');
    watch();
  });
  watch();
})();
