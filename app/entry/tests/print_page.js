// The print window test's page script: the program runs it in the main window's page and writes
// its "torvel-smoke {...}" lines to standard output. Once the page has started (the setup wizard
// put off) and both photos of the test's root show, it reports the web view's languages, then
// changes the interface language in the Options dialog and reports them again, and cancels the
// dialog. Then it prints both photos on Letter landscape four times, as the test answers the print
// dialog: cancelled (the test then presses Escape, which must close the view), printed to a file,
// printed to a file on other paper chosen in the dialog, and failed. After each it reports the
// view's state; then it asks to close the window.
(() => {
  if (location.pathname !== '/index.html') return;
  const say = (what, detail) => console.log('torvel-smoke ' + JSON.stringify({ page: location.pathname, what, detail }));
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // page_until.js, which the test puts before this script.
  const until = (probe, what, seconds = 120) => torvelUntil(probe, what, seconds);
  const mouse = (el, type, init = {}) => el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, ...init }));
  const choose = (select, value) => {
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  };
  const menuEntry = async (menu, id) => {
    document.querySelectorAll('.menu-trigger')[menu].click();
    (await until(() => document.querySelector(`.menu-item[data-id="${id}"][aria-disabled="false"]`), `the menu entry ${id}`)).click();
  };
  const languages = () => ({ language: navigator.language, languages: [...navigator.languages], lang: document.documentElement.lang });
  const view = () => document.querySelector('.print-view');
  const printButton = () => document.querySelector('.print-toolbar .primary');

  const openPrint = async () => {
    const tiles = await until(() => {
      const found = document.querySelectorAll('img.thumb');
      return found.length === 2 ? found : null;
    }, 'the two photos');
    mouse(tiles[0], 'click');
    mouse(tiles[1], 'click', { ctrlKey: true });
    await until(() => document.querySelectorAll('img.thumb.selected').length === 2, 'the selection');
    await menuEntry(0, 'print');
    await until(() => view()?.querySelectorAll('.sheet').length === 2, 'two sheets');
    const [paper, orientation] = view().querySelectorAll('.print-toolbar select');
    choose(paper, 'Letter');
    choose(orientation, 'landscape');
    await until(() => document.querySelector('.sheet.current img.print-photo')?.complete, 'the preview');
    return [...view().querySelectorAll('.sheet .photo-box')].map((box) => ['--box-w', '--box-h'].map((v) => parseFloat(box.style.getPropertyValue(v))));
  };
  // One print run, until its controls are enabled again (or 120 s have gone), and with
  // `failing`, until its error shows.
  const printRun = async (failing = false) => {
    // A run may start and end between two looks: the button's disabling is watched.
    let started = false;
    const watch = new MutationObserver(() => {
      started = started || printButton().disabled;
    });
    watch.observe(printButton(), { attributes: true, attributeFilter: ['disabled'] });
    printButton().click();
    await until(() => started, 'the run');
    watch.disconnect();
    const ended = await until(() => !printButton().disabled, 'the end of the run').then(() => true, () => false);
    if (failing) await until(() => view().querySelector('.print-error'), 'the error line').catch(() => {});
    // The view gives the focus back once it has drawn its controls enabled, a frame after the end.
    const focused = await until(() => view().contains(document.activeElement), 'the focus back in the view').then(() => true, () => false);
    return {
      ended,
      toolbarEnabled: [...view().querySelectorAll('.print-toolbar button, .print-toolbar select')].filter((c) => c.disabled).length <= 1,
      focused,
      errors: [...view().querySelectorAll('.print-error')].map((e) => e.textContent),
    };
  };

  const run = async () => {
    await until(() => document.visibilityState === 'visible' && document.querySelector('.menu-trigger'), 'the page');
    await until(() => {
      const later = document.querySelector('.wizard button.close');
      if (later) later.click();
      return !later && document.querySelectorAll('img.thumb').length === 2;
    }, 'the page without the wizard');
    // The view takes the interface's language from the shell once the page has told it.
    await until(() => navigator.language === 'ja', 'the web view in Japanese').catch(() => {});
    say('languages', languages());
    // A moment for the test's picture of the date inputs (it checks nothing in it).
    await pause(1000);
    // The language chosen in the Options dialog applies at once; the cancelled dialog goes back.
    await menuEntry(1, 'options');
    const select = await until(() => [...document.querySelectorAll('select')].find((s) => [...s.options].some((o) => o.value === 'en')), 'the language select');
    choose(select, 'en');
    await until(() => document.documentElement.lang === 'en', 'English');
    await until(() => navigator.language === 'en', 'the web view in English').catch(() => {});
    say('languages-changed', languages());
    await pause(1000);
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    await until(() => document.documentElement.lang === 'ja', 'Japanese again');
    await until(() => navigator.language === 'ja', 'the web view in Japanese').catch(() => {});
    say('languages-back', languages());

    await openPrint();
    say('cancelled', await printRun());
    await until(() => !view(), 'the view closed by Escape', 120).then(() => say('closed', true), () => say('closed', false));

    const sizes = await openPrint();
    say('printed', { ...(await printRun()), sizes });
    say('printed-other-paper', { ...(await printRun()), sizes });
    say('failed', await printRun(true));
  };
  const close = () => window.webkit.messageHandlers.torvel.postMessage({ kind: 'op', op: 'close', args: {} });
  run().then(close, (e) => {
    say('stuck', String(e));
    close();
  });
})();
