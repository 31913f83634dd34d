// The print view's state: paper, orientation, the sheet on screen, each photo's print size, and
// the print run, which mounts the sheets' print renditions two at a time, waits until the web
// view has decoded each pair, and then calls the web view's own print function, whose dialog
// (or, in the desktop window, the print operation) prints from the decoded pictures. The desktop
// window is told the paper before the print: it shows its print dialog on it then, and answers
// whether the dialog was cancelled or which paper was chosen there, for which the sheets are laid
// out again during the run; it tells when its print failed or finished ("print-ended"), which the
// web view's own after-print notification does not.

import { computed, signal } from '@preact/signals';
import { convertFileSrc, listen, printPaper, type PaperChosen } from '../bridge';
import {
  layoutFits,
  openingToken,
  otherPaper,
  pageRule,
  photoSize,
  pictureQuery,
  sheetPairs,
  sheetSize,
  sizeList,
  targetPixels,
  type Orientation,
  type Paper,
  type SizeCm,
} from '../logic/print';
import { nextFrame } from './host';
import { options } from './page';
import { printIds } from './dialogs';
import { closeSlideshowOrPrint } from './show-lists';

export const paper = signal<Paper>('A4');
export const orientation = signal<Orientation>('portrait');
export const printPage = signal(0);
export const sizeChoices = signal<ReadonlyMap<number, number>>(new Map());
export const printing = signal(false);
export const pagesToLoad = signal<ReadonlySet<number>>(new Set());
// The sheet size [w, h] in cm of the paper chosen in the desktop window's print dialog, during a
// run whose paper differs from the view's.
export const runSheet = signal<SizeCm | null>(null);
// The error line: the key's text, and the shell's error text after it when there is one.
export const printError = signal<{ key: string; error?: string } | null>(null);

let token = '';
let root: HTMLElement | null = null;
// The @page rule lives in a constructed sheet: the page's policy allows no style element.
let pageStyle: CSSStyleSheet | null = null;
// Set while the web view's print function has been called and the run has not ended.
let afterPrint: (() => void) | null = null;
let stopListening: Promise<() => void> | null = null;
// The control that had the focus when the print run started (its button is disabled meanwhile,
// so the focus falls out of the view).
let runFocus: HTMLElement | null = null;

export const printSizes = computed(() => sizeList(options.value.printing?.sizes_cm as Array<[number, number]> | undefined));
export const sheet = computed(() => runSheet.value ?? sheetSize(paper.value, orientation.value));
export const photoSizeOf = (id: number) => photoSize(printSizes.value, sizeChoices.value.get(id));
export const printFits = computed(() => layoutFits(printIds.value.map((id) => photoSize(printSizes.value, sizeChoices.value.get(id))), sheet.value));

export function printAddress(id: number, forPrint: boolean): string {
  const p = options.peek().printing;
  const query = pictureQuery({
    target: targetPixels(photoSizeOf(id), p?.full_resolution === true),
    printing: forPrint,
    fullResolution: p?.full_resolution === true,
    lanczos8: p?.lanczos8 === true,
    token,
  });
  return `${convertFileSrc(String(id), 'print')}?${query}`;
}

function writePageRule(): void {
  pageStyle?.replaceSync(pageRule(paper.peek(), orientation.peek()));
}

// The view is being made (before its first render): a fresh state and its opening token.
export function printViewStarting(): void {
  token = openingToken(Date.now(), Math.random);
  paper.value = 'A4';
  orientation.value = 'portrait';
  printPage.value = 0;
  sizeChoices.value = new Map();
  printing.value = false;
  pagesToLoad.value = new Set();
  printError.value = null;
  runSheet.value = null;
}

// The view is in the document: its root and the @page rule.
export function printViewOpened(el: HTMLElement): void {
  root = el;
  pageStyle = new CSSStyleSheet();
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, pageStyle];
  writePageRule();
  stopListening = listen<PrintEnded>('print-ended', printEnded);
}

interface PrintEnded {
  outcome: 'printed' | 'cancelled' | 'failed';
  error?: string;
}

// The desktop window's report of a print. A failure is shown even when the after-print
// notification has ended the run already, unless a new run is under way.
function printEnded(ended: PrintEnded): void {
  if (!root || (printing.peek() && afterPrint === null)) return;
  if (ended?.outcome === 'failed') {
    endRun({ key: 'print.printError', error: String(ended.error ?? '') });
  } else if (printing.peek()) {
    endRun(null);
  }
}

export function printViewClosed(): void {
  stopListening?.then((stop) => stop(), () => {});
  stopListening = null;
  dropAfterPrint();
  const own = pageStyle;
  document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => s !== own);
  pageStyle = null;
  root = null;
  runFocus = null;
  printing.value = false;
  pagesToLoad.value = new Set();
}

export function setPaper(next: Paper): void {
  paper.value = next;
  writePageRule();
}

export function setOrientation(next: Orientation): void {
  orientation.value = next;
  writePageRule();
}

export function setSizeChoice(id: number, index: number): void {
  sizeChoices.value = new Map(sizeChoices.peek()).set(id, index);
}

export function movePrintPage(d: number): void {
  const last = printIds.peek().length - 1;
  printPage.value = Math.min(Math.max(0, printPage.peek() + d), Math.max(0, last));
}

// The run's after-print listener, once the run has ended another way: a late notification must not
// end the next run.
function dropAfterPrint(): void {
  if (afterPrint) window.removeEventListener('afterprint', afterPrint);
  afterPrint = null;
}

function endRun(error: { key: string; error?: string } | null): void {
  dropAfterPrint();
  runSheet.value = null;
  printing.value = false;
  pagesToLoad.value = new Set();
  if (error) printError.value = error;
}

export async function printSheets(): Promise<void> {
  const ids = printIds.peek();
  if (printing.peek() || ids.length === 0 || !printFits.peek()) return;
  printError.value = null;
  const focused = document.activeElement;
  runFocus = focused instanceof HTMLElement && root?.contains(focused) ? focused : null;
  printing.value = true;
  pagesToLoad.value = new Set();
  for (const pair of sheetPairs(ids.length)) {
    pagesToLoad.value = new Set([...pagesToLoad.peek(), ...pair]);
    await nextFrame();
    await nextFrame();
    const pictures = pair.map((i) => root?.querySelector<HTMLImageElement>(`.sheet[data-page="${i}"] img.print-photo`) ?? null);
    const found = pictures.filter((p): p is HTMLImageElement => p !== null);
    try {
      if (found.length < pair.length) throw new Error('missing');
      await Promise.all(found.map((p) => p.decode()));
    } catch {
      return endRun({ key: 'print.photoDecodeError' });
    }
    if (!root) return;
  }
  let chosen: PaperChosen | null;
  try {
    chosen = await printPaper(paper.peek(), orientation.peek());
  } catch {
    return endRun({ key: 'print.dialogError' });
  }
  if (!root) return;
  if (chosen?.cancelled) return endRun(null);
  const other = otherPaper(chosen, sheet.peek());
  if (other) {
    runSheet.value = other;
    if (!printFits.peek()) return endRun({ key: 'print.layoutError' });
    // The sheets at their new size before the print.
    await nextFrame();
    await nextFrame();
    if (!root) return;
  }
  afterPrint = () => {
    afterPrint = null;
    endRun(null);
  };
  window.addEventListener('afterprint', afterPrint, { once: true });
  try {
    window.print();
  } catch {
    endRun({ key: 'print.dialogError' });
  }
}

// After a run has ended and the view has drawn its controls enabled again: the focus goes back
// to the control that started the run, or to `fallback`, unless it is already inside the view.
export function refocusAfterRun(fallback: HTMLElement | null): void {
  const back = runFocus;
  runFocus = null;
  if (!root || printing.peek() || root.contains(document.activeElement)) return;
  const target = back?.isConnected && !(back as HTMLButtonElement).disabled ? back : (fallback ?? root);
  target.focus({ preventScroll: true });
}

export function closePrintView(): void {
  if (!printing.peek()) closeSlideshowOrPrint();
}
