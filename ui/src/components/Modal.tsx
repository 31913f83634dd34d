// The frame every dialog of the page shares: a scrim over the window and a dialog that takes
// focus when it appears, keeps it inside (Tab among its own visible enabled controls, the focus
// of a control that goes away back in the dialog), stops every key from reaching the page, and
// hands Escape and a click on the scrim itself to its owner.

import type { ComponentChildren, JSX } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { focusTargets, useFocusKeeper } from '../state/focus-keeper';

// Moves Tab and Shift+Tab round among the dialog's controls; with none, focus stays on it.
export function trapTab(e: KeyboardEvent, root: HTMLElement): void {
  const targets = focusTargets(root);
  e.preventDefault();
  if (targets.length === 0) {
    root.focus();
    return;
  }
  const at = targets.indexOf(document.activeElement as HTMLElement);
  const next = e.shiftKey ? (at <= 0 ? targets.length - 1 : at - 1) : at < 0 || at === targets.length - 1 ? 0 : at + 1;
  targets[next].focus();
}

interface ModalProps {
  class: string;
  label?: string;
  labelledBy?: string;
  onEscape: () => void;
  onScrim?: () => void;
  onKeyDown?: (e: KeyboardEvent) => void;
  scrimClass?: string;
  dialogRef?: { current: HTMLDivElement | null };
  children: ComponentChildren;
}

export function Modal(props: ModalProps): JSX.Element {
  const own = useRef<HTMLDivElement>(null);
  const ref = props.dialogRef ?? own;
  useFocusKeeper(ref);
  useEffect(() => {
    ref.current?.focus();
  }, []);
  const onKeyDown = (e: KeyboardEvent) => {
    e.stopPropagation();
    props.onKeyDown?.(e);
    if (e.defaultPrevented) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      props.onEscape();
    } else if (e.key === 'Tab' && ref.current) trapTab(e, ref.current);
  };
  return (
    <div
      class={`modal-scrim ${props.scrimClass ?? ''}`}
      onMouseDown={(e) => {
        if (e.target !== e.currentTarget) return;
        // A press on the scrim leaves the focus in the dialog.
        e.preventDefault();
        props.onScrim?.();
      }}
    >
      <div
        class={`modal ${props.class}`}
        role="dialog"
        aria-modal="true"
        aria-label={props.label}
        aria-labelledby={props.labelledBy}
        tabIndex={-1}
        ref={ref}
        onKeyDown={onKeyDown}
      >
        {props.children}
      </div>
    </div>
  );
}

// An error line: its key's text, ": " and the error (either part may be empty).
export function errorLine(t: (key: string) => string, line: { key: string; error: string } | null): string {
  if (!line) return '';
  if (!line.key) return line.error;
  return line.error ? `${t(line.key)}: ${line.error}` : t(line.key);
}
