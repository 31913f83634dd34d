// The window slideshow test's page script (slideshow_window_test.cpp): the program runs it at the
// start of every page, and the test reads its "torvel-smoke {...}" lines. Once main is visible in
// the shape the test gave the window and the root's clip and photo are catalogued, it puts off the
// set-up wizard, turns the clip a quarter to the right, selects both and starts the slideshow from
// the menus, as a person does. It looks at the show twice a second until the show has moved past
// the clip (or for at most 120 s, a bound for a stuck show), says "shoot" once the clip has played
// a second (the test then takes the window's picture; so it does at the end of a show whose clip
// never played, and after a failure), and finally says "done" with what it saw:
// the clip's box on the screen while it played, the window's size, the furthest position the clip
// was seen at and its length, whether it ended and the show moved on past it, the last look, and
// how the photo after the clip came: where its element loaded from and, at the start of its slide
// bar, whether it was loaded, decoded and shown and how many frames had begun since it was shown
// (waited for at most 60 s), with the times of those steps after the move in ms.
(() => {
  const say = (what, detail) =>
    console.log('torvel-smoke ' + JSON.stringify({ page: location.pathname, what, detail }));
  if (location.pathname !== '/index.html') return;
  const post = (message) => window.webkit.messageHandlers.torvel.postMessage(message);
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (probe, what, seconds = 120) => {
    const end = Date.now() + seconds * 1000;
    for (;;) {
      const value = await probe();
      if (value) return value;
      if (Date.now() > end) throw new Error(`no ${what} in ${seconds} s`);
      await pause(100);
    }
  };
  const menuOrder = ['file', 'edit', 'view', 'folder', 'image', 'help'];
  // A click on the menu, asked again every 2 s while its entry has not shown (a click that came
  // while another menu was closing may be lost), then on the entry.
  const runMenuEntry = async (menu, id) => {
    let clicked = 0;
    const entry = await until(() => {
      const found = document.querySelector(`.menu-item[data-id="${id}"][aria-disabled="false"]`);
      if (!found && Date.now() - clicked > 2000) {
        clicked = Date.now();
        document.querySelectorAll('.menu-trigger')[menuOrder.indexOf(menu)].click();
      }
      return found;
    }, `the entry ${id}`);
    entry.click();
  };
  const mouse = (el, type, init = {}) => el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, ...init }));
  const fileName = async (id) => {
    try {
      return (await post({ kind: 'invoke', cmd: 'media_info', args: { id } }))?.filename;
    } catch {
      return undefined;
    }
  };
  // The test takes the window's picture when it reads this line; the page holds still a moment.
  const shoot = async () => {
    say('shoot', null);
    await pause(1000);
  };
  const tileOf = (id) => until(() => document.querySelector(`img.thumb[data-id="${id}"]`), `tile ${id}`);

  const look = () => {
    const v = document.querySelector('.slideshow .slide-video');
    const r = v?.getBoundingClientRect();
    return {
      position: document.querySelector('.slideshow .slide-position')?.textContent ?? null,
      message: document.querySelector('.slideshow .slide-msg')?.textContent ?? null,
      video: v
        ? {
            rect: [r.left, r.top, r.right, r.bottom],
            natural: [v.videoWidth, v.videoHeight],
            at: v.currentTime,
            duration: v.duration,
            paused: v.paused,
            ended: v.ended,
            ready: v.readyState,
          }
        : null,
    };
  };

  // Follows the first photo the show moves to after the clip, as the page sees it: the move, where
  // the photo's element loads from, its decoding (this script asks the element too), its being
  // shown, the frames begun since (counted by a frame loop of this script's own) and the start of
  // its slide bar. The photo counts as drawn at the second frame begun after it was shown: by then
  // the first frame that showed it has been painted.
  const watchPhotoAfterClip = (show) => {
    let frames = 0;
    const count = () => {
      frames += 1;
      requestAnimationFrame(count);
    };
    requestAnimationFrame(count);
    const seen = { src: null, moved: null, decoded: null, shown: null, drawn: null, bar: null };
    let clipPosition = null;
    let img = null;
    let shownFrame = null;
    const observer = new MutationObserver(() => {
      const now = performance.now();
      const position = show.querySelector('.slide-position')?.textContent;
      if (show.querySelector('.slide-video')) clipPosition ??= position;
      if (clipPosition === null) return;
      if (seen.moved === null && position !== clipPosition) seen.moved = now;
      if (seen.moved === null) return;
      if (img === null && (img = show.querySelector('.slide-photo'))) {
        seen.src = img.getAttribute('src');
        img.decode().then(() => (seen.decoded ??= performance.now()), () => {});
      }
      if (img !== null && seen.shown === null && img.classList.contains('shown')) {
        seen.shown = now;
        shownFrame = frames;
        requestAnimationFrame(() => requestAnimationFrame(() => (seen.drawn = performance.now())));
      }
      if (seen.bar === null && show.querySelector('.slide-bar')) {
        seen.bar = {
          at: now,
          loaded: img?.complete === true && img.naturalWidth > 0,
          decoded: seen.decoded !== null,
          shown: seen.shown !== null,
          framesSinceShown: shownFrame === null ? null : frames - shownFrame,
        };
        observer.disconnect();
      }
    });
    observer.observe(show, { subtree: true, childList: true, attributes: true, characterData: true });
    const since = (t) => (t === null || seen.moved === null ? null : Math.round(t - seen.moved));
    return {
      done: () => seen.bar !== null && seen.drawn !== null,
      report: () => ({
        src: seen.src,
        bar: seen.bar,
        ms: { decoded: since(seen.decoded), shown: since(seen.shown), drawn: since(seen.drawn), bar: since(seen.bar?.at ?? null) },
      }),
    };
  };

  const run = async () => {
    // The test puts `slideshowShape` before this script: the name and size it gives the window
    // (the program's own first size is landscape too, so the size itself is waited for).
    const shape = slideshowShape;
    await until(() => innerWidth === shape.width && innerHeight === shape.height, `a ${shape.name} window`);
    const ids = await until(async () => {
      const found = {};
      for (const id of [1, 2, 3]) {
        const name = await fileName(id);
        if (name === 'clip.mp4') found.clip = id;
        if (name === 'photo.jpg') found.photo = id;
      }
      return found.clip !== undefined && found.photo !== undefined && document.querySelector(`img.thumb[data-id="${found.clip}"]`) ? found : null;
    }, 'the catalogued clip and photo');
    // A fresh library opens the set-up wizard over the page.
    const later = await until(() => document.querySelector('.wizard button.close') ?? (document.querySelector('.wizard') ? null : 'none'), 'the wizard');
    if (later !== 'none') later.click();
    await until(() => !document.querySelector('.wizard'), 'the wizard closed');
    mouse(await tileOf(ids.clip), 'click');
    await until(() => document.querySelector(`img.thumb.selected[data-id="${ids.clip}"]`), 'the selected clip');
    await runMenuEntry('image', 'rotate-right');
    mouse(await tileOf(ids.photo), 'click', { ctrlKey: true });
    await until(() => document.querySelectorAll('img.thumb.selected').length === 2, 'the selection');
    await runMenuEntry('view', 'slideshow');
    const photoAfterClip = watchPhotoAfterClip(await until(() => document.querySelector('.slideshow'), 'the slideshow'));
    const seen = { window: [innerWidth, innerHeight], rect: null, at: 0, duration: null, ended: false, movedOn: false, shot: false, last: null, photoAfterClip: null };
    // The show moves on at the clip's end at once, before a look could see it ended.
    document.addEventListener('ended', (e) => (seen.ended = seen.ended || e.target.classList.contains('slide-video')), true);
    const end = Date.now() + 120000;
    let clipPosition = null;
    while (Date.now() < end) {
      const now = look();
      seen.last = now;
      if (now.video) {
        clipPosition = now.position;
        if (now.video.ready >= 1) seen.rect = now.video.rect;
        seen.at = Math.max(seen.at, now.video.ended ? now.video.duration : now.video.at);
        seen.duration = now.video.duration;
        if (!seen.shot && now.video.at >= 1) {
          seen.shot = true;
          await shoot();
        }
      } else if (clipPosition !== null && now.position !== clipPosition) {
        seen.movedOn = true;
        break;
      }
      await pause(500);
    }
    // A clip that never played a second is shown as it stands.
    if (!seen.shot) await shoot();
    if (seen.movedOn) await until(photoAfterClip.done, 'the photo after the clip drawn and its bar', 60).catch(() => {});
    seen.photoAfterClip = photoAfterClip.report();
    document.querySelector('.slideshow .slide-controls button:last-child')?.click();
    return seen;
  };
  let ran = false;
  const start = () => {
    if (document.visibilityState !== 'visible' || ran) return;
    ran = true;
    run().then(
      (seen) => say('done', seen),
      (e) => shoot().then(() => say('done', { error: e.message })),
    );
  };
  document.addEventListener('visibilitychange', start);
  start();
})();
