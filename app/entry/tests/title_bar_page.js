// The title-bar test's page script: once the main window's page shows its title bar, it reports
// the page's width, the centres of the product name and of the three window buttons (page pixels,
// which are the frameless window's own), a point on the name for a click and another for the
// second drag; then whether the page saw the first Tab and where it put the focus, the shell's
// answer to each drag request, any drag-and-drop of the page's own, the page's width and Close
// button after each resize, every press and release of the pointer's first button that reaches
// the page (where, in page pixels), and whether the shutdown overlay came. The report waits for the
// page's start-up to end (the setup wizard of a new library opens once the options are read,
// which may be after the bar shows), puts the wizard off, and waits until nothing covers the
// points it gives.
(() => {
  if (location.pathname !== '/index.html') return;
  const say = (what, detail) => console.log('torvel-smoke ' + JSON.stringify({ page: location.pathname, what, detail }));
  // Tells when the shell has answered the drag the product name asked for, so the test moves the
  // pointer only once the window manager follows it.
  const handler = window.webkit.messageHandlers.torvel;
  const send = handler.postMessage.bind(handler);
  let started = false;
  // Whether the page saw the first Tab the window was given, and where it put the focus: the
  // report comes with the key's release, which reaches the page even when the press did not.
  let tabDown = false;
  window.addEventListener('keydown', (e) => {
    if (e.key === 'Tab') tabDown = true;
  }, true);
  window.addEventListener('keyup', (e) => {
    if (e.key !== 'Tab') return;
    const el = document.activeElement;
    say('tab', { down: tabDown, focused: !el || el === document.body ? 'body' : `${el.nodeName}.${el.className}` });
  }, true);
  for (const [type, what] of [['mousedown', 'down'], ['mouseup', 'up']]) {
    window.addEventListener(type, (e) => {
      if (e.button === 0) say(what, { x: e.clientX, y: e.clientY });
    }, true);
  }
  // A drag-and-drop the engine starts by itself grabs the pointer from the window manager's hands.
  document.addEventListener('dragstart', (e) => say('dragstart', String(e.target.nodeName) + '.' + String(e.target.className || '')), true);
  Object.defineProperty(handler, 'postMessage', {
    value: (message) => {
      const reply = send(message);
      if (message && message.cmd === 'startup_ready') started = true;
      if (message && message.op === 'start_dragging') reply.then(() => say('dragging', true), (e) => say('dragging', String(e)));
      return reply;
    },
  });
  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
  };
  const report = () => {
    const name = document.querySelector('.product-name');
    const buttons = document.querySelectorAll('.window-button');
    // The first start's setup wizard covers the page and its title bar: put it off.
    const later = document.querySelector('.wizard button.close');
    if (later) {
      later.click();
      return void setTimeout(report, 100);
    }
    const targets = [name, ...buttons];
    const hit = (el) => {
      const { x, y } = centre(el);
      return el.contains(document.elementFromPoint(x, y));
    };
    if (!started || !name || buttons.length !== 3 || document.visibilityState !== 'visible' || !targets.every(hit)) {
      return void setTimeout(report, 100);
    }
    // Two presses on one spot of the window in quick succession are a double click, however far
    // the window moved between them, so the second drag starts from another point of the name.
    const second = centre(name);
    second.x += Math.round(name.getBoundingClientRect().width / 4);
    const click = centre(name);
    click.x -= Math.round(name.getBoundingClientRect().width / 4);
    say('bar', { width: window.innerWidth, name: centre(name), name_again: second, name_click: click, minimize: centre(buttons[0]), maximize: centre(buttons[1]), close: centre(buttons[2]) });
    // After each change of the window's width, once the page has laid itself out at it: the width
    // and the Close button's centre there (a maximized window puts the buttons at its new edge).
    let width = window.innerWidth;
    const laidOut = () => {
      const close = document.querySelectorAll('.window-button')[2];
      if (window.innerWidth === width || !close || !hit(close)) return;
      width = window.innerWidth;
      say('resized', { width, close: centre(close) });
    };
    window.addEventListener('resize', () => requestAnimationFrame(laidOut));
    new MutationObserver(() => {
      if (document.querySelector('.shutdown-dialog')) say('shutdown', true);
    }).observe(document.body, { childList: true, subtree: true });
  };
  report();
})();
