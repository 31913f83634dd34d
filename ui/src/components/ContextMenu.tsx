// The grid's context menu: the right-clicked item's file name and the actions on it and on the
// selection. It moves inside the window once drawn, focuses its first button, and closes on
// Escape wherever the focus is, when the focus leaves it, on a press outside it and when the grid
// scrolls. Its buttons are reached by the arrows, so Tab leaves it.

import { effect } from '@preact/signals';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { i18n } from '../i18n/store';
import { resetRunning } from '../state/actions';
import { closeContextMenu, contextFolderOf, contextMenu, dismissContextMenu, runContextAction, type ContextAction } from '../state/menus';
import { scrollEventCount } from '../state/scroll';
import { resettableCount } from '../state/selection';

export function ContextMenu() {
  const t = i18n.t.value;
  const menu = contextMenu.value;
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ x: number; y: number } | null>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!menu || !el) return setPlace(null);
    const r = el.getBoundingClientRect();
    setPlace({
      x: Math.max(4, Math.min(menu.x, window.innerWidth - r.width - 4)),
      y: Math.max(34, Math.min(menu.y, window.innerHeight - r.height - 4)),
    });
  }, [menu]);

  // Once placed (and so visible), the first enabled button takes the focus.
  useLayoutEffect(() => {
    if (place) ref.current?.querySelector<HTMLButtonElement>('button:not([disabled])')?.focus();
  }, [place]);

  // A scroll after the menu opened closes it. Only an open menu listens, so that the scroll
  // events of the grid render nothing here.
  useLayoutEffect(() => {
    if (!menu) return;
    const openedAt = scrollEventCount.peek();
    return effect(() => {
      if (scrollEventCount.value !== openedAt) closeContextMenu();
    });
  }, [menu]);

  useEffect(() => {
    if (!menu) return;
    const onPointer = (e: PointerEvent) => {
      if (!(e.target instanceof Node) || !ref.current?.contains(e.target)) closeContextMenu();
    };
    // Escape is the menu's before anything else sees it, even with the focus outside.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      dismissContextMenu();
    };
    window.addEventListener('pointerdown', onPointer, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [menu]);

  if (!menu) return null;
  const single = menu.selectedIds.length === 1;
  const noPhotos = menu.photoIds.length === 0;
  const rows: Array<{ action: ContextAction; label: string; off?: boolean } | null> = [
    { action: 'view', label: t('page.contextViewEdit') },
    { action: 'open', label: t('page.openDefaultApp') },
    { action: 'folder', label: t('page.contextOpenFolder'), off: contextFolderOf(menu.id) === null },
    { action: 'info', label: t('page.photoInfo') },
    null,
    { action: 'rotate-left', label: t('page.rotateLeftSelection'), off: noPhotos },
    { action: 'rotate-right', label: t('page.rotateRightSelection'), off: noPhotos },
    { action: 'reset', label: t('page.resetEdits'), off: resettableCount.value === 0 || resetRunning.value },
    { action: 'copy', label: t('page.contextCopyPath'), off: !single },
    { action: 'search', label: t('page.searchGoogle'), off: !single },
  ];
  const onKeyDown = (e: KeyboardEvent) => {
    e.stopPropagation();
    const buttons = [...(ref.current?.querySelectorAll<HTMLButtonElement>('button:not([disabled])') ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    let next = -1;
    if (e.key === 'ArrowDown') next = at < 0 || at === buttons.length - 1 ? 0 : at + 1;
    else if (e.key === 'ArrowUp') next = at <= 0 ? buttons.length - 1 : at - 1;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = buttons.length - 1;
    else return;
    e.preventDefault();
    buttons[next]?.focus();
  };
  return (
    <div
      class="media-context-menu"
      role="menu"
      aria-label={t('page.fileControls')}
      ref={ref}
      style={{ left: `${place?.x ?? menu.x}px`, top: `${place?.y ?? menu.y}px`, visibility: place ? 'visible' : 'hidden' }}
      // A press on the heading or on a disabled button keeps the focus in the menu.
      tabIndex={-1}
      onKeyDown={onKeyDown}
      // The focus leaving for anything outside (a Tab, a click elsewhere) ends the menu; once the
      // menu is closed or replaced by another, its controls' going is no leaving.
      onFocusOut={(e) => {
        const to = e.relatedTarget;
        if (to instanceof Node && ref.current?.contains(to)) return;
        if (contextMenu.peek() === menu) closeContextMenu();
      }}
      onContextMenu={(e) => e.preventDefault()}
    >
      <div class="context-heading" data-tip={menu.filename}>
        {menu.filename}
      </div>
      {rows.map((row, i) =>
        row === null ? (
          <div key={`s${i}`} class="menu-separator" role="separator" />
        ) : (
          <button type="button" key={row.action} role="menuitem" class="menu-item" tabIndex={-1} disabled={row.off === true} onClick={(e) => runContextAction(row.action, e.currentTarget)}>
            <span class="label">{row.label}</span>
          </button>
        ),
      )}
    </div>
  );
}
