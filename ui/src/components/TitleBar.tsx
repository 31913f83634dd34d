// The frameless window's title bar: the product name, the menu bar with its popover, the drag
// space and the three window buttons. Which menu is open, where its popover sits and where the
// focus goes are this bar's own; the entries and their actions are the menus room's.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { helpTip, i18n } from '../i18n/store';
import { accessKeyMenu, dialogReturnsToTrigger, focusReturnsToTrigger, nextEnabled, type Menu, type MenuItem } from '../logic/menu-rules';
import { dragWindow, menus, runMenuAction, titleBarDisabled, trackMaximized, windowAction, windowActionFailed, windowMaximized } from '../state/menus';
import { options } from '../state/page';
import { Icon } from './Icon';

const suppressed = new Set(['a', 'r', 'z', 'y']);

function letterOf(e: KeyboardEvent): string {
  if (/^[a-z]$/i.test(e.key)) return e.key;
  return /^Key[A-Z]$/.test(e.code) ? e.code.slice(3) : e.key;
}

// A press on a drag region moves the window; a double click maximizes or restores it. The press
// keeps no default: the window manager takes the pointer over before the page sees the release,
// so the engine, which still holds the button down, would take the moves in between for a
// selection and start a drag-and-drop of it, whose pointer grab swallows the next click.
function dragRegion() {
  return {
    onMouseDown: (e: MouseEvent) => {
      if (e.button !== 0) return;
      e.preventDefault();
      if (e.detail === 1) dragWindow();
    },
    onDblClick: () => windowAction('maximize'),
  };
}

function WindowGlyph({ kind }: { kind: 'minimize' | 'maximize' | 'restore' }) {
  return (
    <svg width={12} height={12} viewBox="0 0 12 12" fill="none" stroke="currentColor" stroke-width={1.1} aria-hidden="true">
      {kind === 'minimize' ? <path d="M1 6.5h10" /> : null}
      {kind === 'maximize' ? <rect x="1.5" y="1.5" width="9" height="9" /> : null}
      {kind === 'restore' ? (
        <>
          <rect x="1.5" y="3.5" width="7" height="7" />
          <path d="M3.5 3.5V1.5h7v7h-2" />
        </>
      ) : null}
    </svg>
  );
}

function WindowControls() {
  const t = i18n.t.value;
  const maximized = windowMaximized.value;
  useEffect(() => trackMaximized(), []);
  const size = maximized ? t('window.restore') : t('window.maximize');
  return (
    <div class="window-controls" role="group" aria-label={t('window.controls')}>
      <button type="button" class="window-button" aria-label={t('window.minimize')} data-tip={t('window.minimize')} onClick={() => windowAction('minimize')}>
        <WindowGlyph kind="minimize" />
      </button>
      <button type="button" class="window-button" aria-label={size} data-tip={size} onClick={() => windowAction('maximize')}>
        <WindowGlyph kind={maximized ? 'restore' : 'maximize'} />
      </button>
      <button type="button" class="window-button close" aria-label={t('window.close')} data-tip={t('window.close')} onClick={() => windowAction('close')}>
        <Icon name="close" size={16} />
      </button>
      {windowActionFailed.value ? (
        <div class="window-action-error" role="alert">
          {t('window.actionFailed')}
        </div>
      ) : null}
    </div>
  );
}

export function TitleBar() {
  const t = i18n.t.value;
  const list = menus.value;
  const disabled = titleBarDisabled.value;
  const tips = options.value.ui.help_tags;
  const [open, setOpen] = useState('');
  const [place, setPlace] = useState({ left: 8, top: 36 });
  const bar = useRef<HTMLElement>(null);
  const triggers = useRef<Array<HTMLButtonElement | null>>([]);
  const items = useRef<Array<HTMLButtonElement | null>>([]);
  const focusOnOpen = useRef<1 | -1 | 0>(0);
  const openIndex = list.findIndex((m) => m.id === open);
  const openMenu: Menu | undefined = list[openIndex];

  const openAt = (index: number, focus: 1 | -1 | 0) => {
    const trigger = triggers.current[index];
    if (!trigger) return;
    const r = trigger.getBoundingClientRect();
    setPlace({ left: Math.max(4, Math.min(r.left, window.innerWidth - 276)), top: r.bottom });
    focusOnOpen.current = focus;
    setOpen(list[index].id);
  };
  const close = (refocus: boolean) => {
    const trigger = triggers.current[openIndex];
    setOpen('');
    if (refocus) trigger?.focus();
  };

  useLayoutEffect(() => {
    if (!openMenu || focusOnOpen.current === 0) return;
    const at = nextEnabled(openMenu.items, -1, focusOnOpen.current);
    focusOnOpen.current = 0;
    if (at >= 0) items.current[at]?.focus();
  }, [open]);

  useEffect(() => {
    if (disabled) setOpen('');
  }, [disabled]);

  // Alt and a letter open a menu from anywhere outside a dialog; a press outside the bar closes it.
  // Escape closes the open menu wherever the focus is: a menu reached by hovering along the bar
  // took no focus, and the one before it took the focus away with its items. Taken in the capture
  // phase, so that neither the page's nor the viewer's Escape sees the key.
  const latest = useRef({ list, disabled, openAt, open, close });
  latest.current = { list, disabled, openAt, open, close };
  useEffect(() => {
    const onEscape = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || !latest.current.open) return;
      e.preventDefault();
      e.stopPropagation();
      latest.current.close(true);
    };
    const onKey = (e: KeyboardEvent) => {
      const now = latest.current;
      if (now.disabled || (e.target instanceof Element && e.target.closest('[role=dialog]'))) return;
      const at = accessKeyMenu(now.list, letterOf(e), { alt: e.altKey, ctrl: e.ctrlKey, shift: e.shiftKey });
      if (at < 0) return;
      e.preventDefault();
      e.stopPropagation();
      now.openAt(at, 1);
    };
    const onPointer = (e: PointerEvent) => {
      if (!(e.target instanceof Node) || !bar.current?.contains(e.target)) setOpen('');
    };
    window.addEventListener('keydown', onEscape, true);
    window.addEventListener('keydown', onKey);
    window.addEventListener('pointerdown', onPointer, true);
    return () => {
      window.removeEventListener('keydown', onEscape, true);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('pointerdown', onPointer, true);
    };
  }, []);

  const choose = (item: MenuItem) => {
    if (item.disabled || item.kind === 'separator') return;
    const trigger = triggers.current[openIndex] ?? null;
    setOpen('');
    runMenuAction(item.id, dialogReturnsToTrigger(item.id) ? trigger : null);
    if (focusReturnsToTrigger(item.id)) trigger?.focus();
  };

  // Keys inside the menu cluster stop there while a menu is open.
  const clusterKey = (e: KeyboardEvent) => {
    if (disabled) return;
    const alt = accessKeyMenu(list, letterOf(e), { alt: e.altKey, ctrl: e.ctrlKey, shift: e.shiftKey });
    if (alt >= 0) {
      e.preventDefault();
      e.stopPropagation();
      return openAt(alt, 1);
    }
    const target = e.target as HTMLElement;
    const triggerAt = triggers.current.indexOf(target as HTMLButtonElement);
    const itemAt = items.current.indexOf(target as HTMLButtonElement);
    const n = list.length;
    let handled = true;
    if (triggerAt >= 0) {
      if (e.key === 'ArrowDown' || e.key === 'Enter' || e.key === ' ') openAt(triggerAt, 1);
      else if (e.key === 'ArrowUp') openAt(triggerAt, -1);
      else if (e.key === 'ArrowRight') triggers.current[(triggerAt + 1) % n]?.focus();
      else if (e.key === 'ArrowLeft') triggers.current[(triggerAt + n - 1) % n]?.focus();
      else handled = false;
    } else if (itemAt >= 0 && openMenu) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        const next = nextEnabled(openMenu.items, itemAt, e.key === 'ArrowDown' ? 1 : -1);
        if (next >= 0) items.current[next]?.focus();
      } else if (e.key === 'ArrowRight') openAt((openIndex + 1) % n, 1);
      else if (e.key === 'ArrowLeft') openAt((openIndex + n - 1) % n, 1);
      else if (e.key === 'Tab') {
        setOpen('');
        handled = false;
      } else handled = false;
    } else handled = false;
    if (handled) e.preventDefault();
    if (openMenu || handled) {
      e.stopPropagation();
      if (e.ctrlKey && suppressed.has(e.key.toLowerCase())) e.preventDefault();
    }
  };

  items.current = [];
  return (
    <header class="app-menubar" role="toolbar" aria-label={t('app.menu')} ref={bar}>
      <div class="product-name" {...dragRegion()}>
        Torvel
      </div>
      <div class="menu-cluster" role="menubar" aria-label={t('app.menu')} onKeyDown={clusterKey}>
        {list.map((menu, index) => (
          <button
            type="button"
            key={menu.id}
            class={menu.id === open ? 'menu-trigger active' : 'menu-trigger'}
            ref={(el) => {
              triggers.current[index] = el;
            }}
            aria-haspopup="menu"
            aria-expanded={menu.id === open}
            aria-keyshortcuts={`Alt+${menu.accessKey}`}
            data-tip={helpTip(menu.label, tips)}
            disabled={disabled}
            onClick={() => (menu.id === open ? close(true) : openAt(index, 1))}
            onMouseEnter={() => {
              if (open && menu.id !== open && !disabled) {
                focusOnOpen.current = 0;
                const r = triggers.current[index]!.getBoundingClientRect();
                setPlace({ left: Math.max(4, Math.min(r.left, window.innerWidth - 276)), top: r.bottom });
                setOpen(menu.id);
              }
            }}
          >
            {menu.label}
            <span class="access-key">({menu.accessKey})</span>
          </button>
        ))}
        {openMenu ? (
          <div
            class="menu-popover"
            role="menu"
            aria-label={openMenu.label}
            style={{ left: `${place.left}px`, top: `${place.top}px`, maxHeight: `${window.innerHeight - place.top - 4}px` }}
          >
            {openMenu.items.map((item, i) =>
              item.kind === 'separator' ? (
                <div key={item.id} class="menu-separator" role="separator" />
              ) : (
                <button
                  type="button"
                  key={item.id}
                  class={item.disabled ? 'menu-item disabled' : 'menu-item'}
                  role={item.checked === undefined ? 'menuitem' : 'menuitemcheckbox'}
                  aria-checked={item.checked === undefined ? undefined : item.checked}
                  aria-disabled={item.disabled}
                  tabIndex={-1}
                  data-id={item.id}
                  ref={(el) => {
                    items.current[i] = el;
                  }}
                  onClick={() => choose(item)}
                >
                  <span class="mark">{item.checked ? '✓' : ''}</span>
                  <span class="label">{item.label}</span>
                  {item.shortcut ? <span class="shortcut">{item.shortcut}</span> : null}
                </button>
              ),
            )}
          </div>
        ) : null}
      </div>
      <div class="drag-space" {...dragRegion()} />
      <WindowControls />
    </header>
  );
}
