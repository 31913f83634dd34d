// Modal layers keep the focus inside themselves. When the focused control of the topmost layer
// goes away (it is removed, replaced by another, or disabled), the focus would fall to the page's
// body, which no layer's keys reach: the layer takes it back on itself, from where Tab reaches
// its controls again (not on a neighbour, where the next Enter could act unasked). A layer
// stacked over another hands the focus back to the control of the one below that opened it.

import { useLayoutEffect } from 'preact/hooks';

const focusable = 'button, input, select, textarea, [tabindex]:not([tabindex="-1"]), a[href]';

// The layer's controls that Tab reaches: enabled, in the Tab order and shown.
export function focusTargets(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(focusable)].filter(
    (el) => !(el as HTMLButtonElement).disabled && el.tabIndex >= 0 && el.getClientRects().length > 0,
  );
}

interface Layer {
  root: HTMLElement;
  // The element focused when the layer opened.
  opener: Element | null;
}

const layers: Layer[] = [];
let handBack: Element | null = null;
let observer: MutationObserver | null = null;

const isDisabled = (el: Element) => (el as HTMLButtonElement).disabled === true;

function usable(el: Element | null, root: HTMLElement): el is HTMLElement {
  return el instanceof HTMLElement && el.isConnected && root.contains(el) && !isDisabled(el) && el.getClientRects().length > 0;
}

function recover(): void {
  const back = handBack;
  handBack = null;
  const top = layers.at(-1);
  if (!top || !top.root.isConnected) return;
  const active = document.activeElement;
  const lost = active === null || active === document.body || active === document.documentElement || (top.root.contains(active) && isDisabled(active));
  if (!lost) return;
  (usable(back, top.root) ? back : top.root).focus({ preventScroll: true });
}

// A focus that leaves for nothing (the engine moved it off a control that went away).
function onFocusOut(e: FocusEvent): void {
  if (e.relatedTarget === null) queueMicrotask(recover);
}

function watch(): void {
  observer = new MutationObserver(recover);
  observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled', 'hidden', 'class', 'style'] });
  document.addEventListener('focusout', onFocusOut, true);
}

function unwatch(): void {
  observer?.disconnect();
  observer = null;
  document.removeEventListener('focusout', onFocusOut, true);
}

// Keeps the focus inside the layer `ref` while it is mounted. Called before the layer focuses
// itself, so that it notes what had the focus before.
export function useFocusKeeper(ref: { current: HTMLElement | null }): void {
  useLayoutEffect(() => {
    const root = ref.current;
    if (!root) return;
    const layer: Layer = { root, opener: document.activeElement };
    if (layers.length === 0) watch();
    layers.push(layer);
    return () => {
      layers.splice(layers.indexOf(layer), 1);
      if (layers.length === 0) unwatch();
      else handBack = layer.opener;
    };
  }, []);
}
