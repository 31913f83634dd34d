// The print view: a toolbar, the sheets one per photo (only the current one on screen, every one
// on paper), each with its photo box and size choice. Its root is a direct child at the end of the
// body, so that the print rules can hide everything else; the state is the print room's.

import { createPortal } from 'preact/compat';
import { useEffect, useRef, useState } from 'preact/hooks';
import { i18n } from '../i18n/store';
import type { Orientation, Paper } from '../logic/print';
import { printIds } from '../state/dialogs';
import {
  closePrintView,
  movePrintPage,
  orientation,
  pagesToLoad,
  paper,
  photoSizeOf,
  printAddress,
  printError,
  printFits,
  printing,
  printPage,
  printSheets,
  printSizes,
  printViewClosed,
  printViewOpened,
  printViewStarting,
  refocusAfterRun,
  setOrientation,
  setPaper,
  setSizeChoice,
  sheet,
  sizeChoices,
} from '../state/print';

export function PrintView() {
  return printIds.value.length > 0 ? <PrintLayer /> : null;
}

const controls = 'button:not([disabled]), select:not([disabled]), input:not([disabled])';

function PrintLayer() {
  const t = i18n.t.value;
  const n = i18n.n.value;
  useState(printViewStarting);
  const ref = useRef<HTMLDivElement>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  const ids = printIds.value;
  const page = printPage.value;
  const busy = printing.value;
  const [PW, PH] = sheet.value;
  const fits = printFits.value;
  const loading = pagesToLoad.value;
  const sizes = printSizes.value;
  sizeChoices.value;
  useEffect(() => {
    const el = ref.current!;
    const focusBack = document.activeElement;
    printViewOpened(el);
    closeRef.current?.focus();
    return () => {
      printViewClosed();
      if (focusBack instanceof HTMLElement && focusBack.isConnected) focusBack.focus();
    };
  }, []);
  useEffect(() => {
    if (!busy) refocusAfterRun(closeRef.current);
  }, [busy]);
  const onKey = (e: KeyboardEvent) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      closePrintView();
    } else if (e.key === 'Tab' && ref.current) {
      const items = [...ref.current.querySelectorAll<HTMLElement>(controls)].filter((el) => el.offsetParent !== null);
      if (items.length === 0) return;
      const first = items[0];
      const last = items[items.length - 1];
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    }
  };
  return createPortal(
    <div class="print-view" role="dialog" aria-modal="true" aria-label={t('print.preview')} ref={ref} onKeyDown={onKey}>
      <div class="print-toolbar">
        <h2>{t('print.preview')}</h2>
        <span class="print-summary">{t('print.pageSummary', { count: n(ids.length), page: n(page + 1), pages: n(ids.length) })}</span>
        <label>
          {t('print.paper')}
          <select value={paper.value} disabled={busy} onChange={(e) => setPaper((e.target as HTMLSelectElement).value as Paper)}>
            <option value="A4">A4</option>
            <option value="Letter">Letter</option>
          </select>
        </label>
        <label>
          {t('print.orientation')}
          <select value={orientation.value} disabled={busy} onChange={(e) => setOrientation((e.target as HTMLSelectElement).value as Orientation)}>
            <option value="portrait">{t('print.portrait')}</option>
            <option value="landscape">{t('print.landscape')}</option>
          </select>
        </label>
        <button type="button" aria-label={t('common.previous')} disabled={busy || page <= 0} onClick={() => movePrintPage(-1)}>
          ‹
        </button>
        <button type="button" aria-label={t('common.next')} disabled={busy || page >= ids.length - 1} onClick={() => movePrintPage(1)}>
          ›
        </button>
        <span class="spacer" />
        <button type="button" ref={closeRef} disabled={busy} onClick={closePrintView}>
          {t('common.close')}
        </button>
        <button type="button" class="primary" disabled={busy || ids.length === 0 || !fits} onClick={() => void printSheets()}>
          {t('print.print')}
        </button>
      </div>
      {printError.value ? (
        <div class="print-error" role="alert">
          {printError.value.error ? `${t(printError.value.key)}: ${printError.value.error}` : t(printError.value.key)}
        </div>
      ) : null}
      {!fits ? (
        <div class="print-error" role="alert">
          {t('print.layoutError')}
        </div>
      ) : null}
      <div class="print-area">
        {ids.map((id, i) => {
          const [w, h] = photoSizeOf(id);
          const current = i === page;
          const mounted = busy ? loading.has(i) || current : current;
          const style = { '--sheet-w': `${PW}cm`, '--sheet-h': `${PH}cm`, aspectRatio: `${PW} / ${PH}` };
          return (
            <section key={id} class={current ? 'sheet current' : 'sheet'} data-page={i} aria-label={t('print.pageLabel', { page: n(i + 1) })} style={style}>
              <div class="photo-box" style={{ width: `${(w / PW) * 100}%`, height: `${(h / PH) * 100}%`, '--box-w': `${w}cm`, '--box-h': `${h}cm` }}>
                {mounted ? (
                  <img class="print-photo" src={printAddress(id, busy)} alt={t('print.photoAlt', { page: n(i + 1) })} />
                ) : (
                  <span class="photo-placeholder">{t('print.photoNumber', { page: n(i + 1) })}</span>
                )}
              </div>
              {!busy ? (
                <label class="size-choice">
                  {t('print.photoSize')}
                  <select value={String(Math.min(sizes.length - 1, sizeChoices.peek().get(id) ?? 0))} onChange={(e) => setSizeChoice(id, Number((e.target as HTMLSelectElement).value))}>
                    {sizes.map(([sw, sh], k) => (
                      <option key={k} value={String(k)}>
                        {sw} × {sh} cm
                      </option>
                    ))}
                  </select>
                </label>
              ) : null}
            </section>
          );
        })}
      </div>
    </div>,
    document.body,
  );
}
