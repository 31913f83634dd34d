// The tooltips the page draws itself, for every element that has one. The desktop window's own
// tooltip takes its text from the element under the pointer at the pointer's last move and shows
// it a moment later, whatever the page does with the element's `title` meanwhile: a click that
// comes at once has the tooltip stand over the menu or the dialog it opened, and a caption under
// the pointer has it stand over the context menu. So no element carries a `title`, only
// `data-tip`, whose text this layer shows once the pointer rests on the element; a press, a key,
// a scroll that moves the element or the pointer's leaving hides it, and it never shows while a
// menu or a modal dialog that does not hold the element is open. A list scrolling itself beside
// the element (the folder list bringing the current folder into view) leaves its tip alone. A
// label cut short with an ellipsis (class `keep-words`) shows its whole text as its tip, whatever
// the help tips option says, as a cut name does.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

// How long the pointer rests on a control before its tip shows (the desktop's own delay).
const REST_MS = 500;
const GAP = 6;

interface Anchor {
  text: string;
  left: number;
  top: number;
  bottom: number;
}

// Whether a menu or a modal layer that does not hold `el` is open.
function covered(el: Element): boolean {
  return [...document.querySelectorAll('.menu-popover, .media-context-menu, [aria-modal="true"]')].some((layer) => !layer.contains(el));
}

const cutLabel = (el: Element) => el.classList.contains('keep-words') && el.scrollWidth > el.clientWidth;

// The element whose tip the pointer at `target` asks for: a cut label, else the nearest with a tip.
function tipElement(target: Element): HTMLElement | null {
  const label = target.closest<HTMLElement>('.keep-words');
  return label && cutLabel(label) ? label : target.closest<HTMLElement>('[data-tip]');
}

export function PageTip() {
  const [anchor, setAnchor] = useState<Anchor | null>(null);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let over: HTMLElement | null = null;
    let timer = 0;
    const hide = () => {
      window.clearTimeout(timer);
      timer = 0;
      setAnchor(null);
    };
    const show = () => {
      timer = 0;
      const el = over;
      const text = el && (cutLabel(el) ? el.textContent : el.dataset.tip);
      if (!el || !text || !el.isConnected || !el.matches(':hover') || covered(el)) return;
      const r = el.getBoundingClientRect();
      setAnchor({ text, left: r.left, top: r.top, bottom: r.bottom });
    };
    const onOver = (e: PointerEvent) => {
      const el = e.target instanceof Element ? tipElement(e.target) : null;
      if (el === over) return;
      over = el;
      hide();
      if (el && e.pointerType !== 'touch') timer = window.setTimeout(show, REST_MS);
    };
    const onOut = (e: PointerEvent) => {
      if (!over || (e.relatedTarget instanceof Node && over.contains(e.relatedTarget))) return;
      over = null;
      hide();
    };
    // After a press, a key or a scroll the tip comes back only when the pointer enters a control anew.
    const end = () => {
      over = null;
      hide();
    };
    const onScroll = (e: Event) => {
      if (over && e.target instanceof Node && !e.target.contains(over)) return;
      end();
    };
    const ends = ['pointerdown', 'keydown', 'wheel'] as const;
    document.addEventListener('pointerover', onOver, true);
    document.addEventListener('pointerout', onOut, true);
    for (const type of ends) window.addEventListener(type, end, true);
    window.addEventListener('scroll', onScroll, true);
    window.addEventListener('blur', end);
    return () => {
      window.clearTimeout(timer);
      document.removeEventListener('pointerover', onOver, true);
      document.removeEventListener('pointerout', onOut, true);
      for (const type of ends) window.removeEventListener(type, end, true);
      window.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('blur', end);
    };
  }, []);

  // Below the control, or above it where the window ends, and inside the window's width.
  useLayoutEffect(() => {
    const tip = ref.current;
    if (!tip || !anchor) return;
    const { offsetWidth: w, offsetHeight: h } = tip;
    const below = anchor.bottom + GAP;
    tip.style.left = `${Math.max(4, Math.min(anchor.left, window.innerWidth - w - 4))}px`;
    tip.style.top = `${below + h <= window.innerHeight - 4 ? below : Math.max(4, anchor.top - GAP - h)}px`;
  }, [anchor]);

  if (!anchor) return null;
  return (
    <div class="page-tip" role="tooltip" ref={ref}>
      {anchor.text}
    </div>
  );
}
