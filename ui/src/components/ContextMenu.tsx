// The grid's context menu: the right-clicked item's file name and the actions on it and on the
// selection. It moves inside the window once drawn, focuses its first button, and closes on
// Escape, on a press outside it and when the grid scrolls.

import { effect } from '@preact/signals';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { i18n } from '../i18n/store';
import { resetRunning } from '../state/actions';
import { closeContextMenu, contextFolderOf, contextMenu, runContextAction, type ContextAction } from '../state/menus';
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
    window.addEventListener('pointerdown', onPointer, true);
    return () => window.removeEventListener('pointerdown', onPointer, true);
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
    if (e.key === 'Escape') {
      e.preventDefault();
      return closeContextMenu();
    }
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
      onKeyDown={onKeyDown}
      onContextMenu={(e) => e.preventDefault()}
    >
      <div class="context-heading" title={menu.filename}>
        {menu.filename}
      </div>
      {rows.map((row, i) =>
        row === null ? (
          <div key={`s${i}`} class="menu-separator" role="separator" />
        ) : (
          <button type="button" key={row.action} role="menuitem" class="menu-item" disabled={row.off === true} onClick={(e) => runContextAction(row.action, e.currentTarget)}>
            <span class="label">{row.label}</span>
          </button>
        ),
      )}
    </div>
  );
}
