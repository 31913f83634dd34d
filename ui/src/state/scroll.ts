// The grid's scroller: its element, the scroll offset and the count of scroll events, which tells
// a room whether the user scrolled while it waited.

import { signal } from '@preact/signals';

export const scrollOffset = signal(0);
export const scrollEventCount = signal(0);

let scroller: HTMLElement | null = null;

export function bindScroller(el: HTMLElement | null): void {
  scroller = el;
}

export const scrollerElement = () => scroller;

// Moves the scroller; the scroll event that follows stores the offset.
export function setScrollOffset(offset: number): void {
  if (scroller) scroller.scrollTop = offset;
  scrollOffset.value = scroller ? scroller.scrollTop : offset;
}

export function onScrollerScroll(): void {
  scrollEventCount.value += 1;
  if (scroller) scrollOffset.value = scroller.scrollTop;
}
