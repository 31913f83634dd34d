// A modal layer: it takes the focus when it opens, keeps it inside (Tab, and a control that goes
// away), closes on Escape and on a click on the backdrop itself (unless `busy` refuses both) and
// keeps keys from the page. The dialog's owner gives the focus back when it closes.

import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { useFocusKeeper } from '../state/focus-keeper';

interface Props {
  class: string;
  labelledBy: string;
  busy?: boolean;
  backdropCloses?: boolean;
  onclose: () => void;
  children: ComponentChildren;
}

const focusable = 'button:not([disabled]), select:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function Dialog({ class: className, labelledBy, busy = false, backdropCloses = true, onclose, children }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  useFocusKeeper(ref);
  useLayoutEffect(() => {
    ref.current?.focus();
  }, []);
  const onKeyDown = (e: KeyboardEvent) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      if (!busy) onclose();
    } else if (e.key === 'Tab') {
      const items = [...(ref.current?.querySelectorAll<HTMLElement>(focusable) ?? [])];
      if (items.length === 0) return e.preventDefault();
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at < 0 || at === items.length - 1 ? 0 : at + 1;
      e.preventDefault();
      items[next].focus();
    }
  };
  return (
    <div
      class="dialog-backdrop"
      onMouseDown={(e) => {
        // A press on the backdrop leaves the focus in the dialog.
        if (e.target === e.currentTarget) e.preventDefault();
      }}
      onClick={(e) => {
        if (e.target === e.currentTarget && backdropCloses && !busy) onclose();
      }}
    >
      <div class={`dialog ${className}`} role="dialog" aria-modal="true" aria-labelledby={labelledBy} tabIndex={-1} ref={ref} onKeyDown={onKeyDown}>
        {children}
      </div>
    </div>
  );
}
