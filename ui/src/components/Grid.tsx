// The scroller with the mounted window of the layout: folder headers and the tiles of the rows
// near the scroll offset, each placed by a transform inside one spacer of the layout's height.
// Tiles are keyed by media id, so a tile whose row moves is updated rather than recreated.
// The elements of a block are built once while what they show stays the same: a scroll that
// moves the window builds only the blocks that enter it, and the others are passed on as they
// were, which the renderer skips without comparing their props.

import { Component } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { i18n, type Translate } from '../i18n/store';
import { captionFor, spritePosition } from '../logic/captions';
import { flagColor, flagRating, flagRotation, flagVideo } from '../logic/grid';
import { localeTag } from '../logic/interpolate';
import { blockAt, rowTiles, tileTransform, type TileBox } from '../logic/layout';
import { captionMode, captionTick, hovered, labelOf, startHoverSprite, stopHoverSprite } from '../state/captions';
import { openFolderInExplorer } from '../state/folders';
import { editedTick, failedThumbIds, flagsTick, grid, spriteAddress, thumbAddress, thumbFailed, thumbVersions } from '../state/library';
import { bindScroller, onScrollerScroll } from '../state/scroll';
import { openContextMenu } from '../state/menus';
import { clickSelect, selectionState } from '../state/selection';
import { layout, mountedRange, params, resizeViewport } from '../state/view';
import { openItem } from '../state/viewer-hand-off';
import { Icon } from './Icon';

const mods = (e: MouseEvent | KeyboardEvent) => ({ shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey });

// A right click opens the tile's context menu at the pointer.
function contextSelect(e: MouseEvent, i: number): void {
  e.preventDefault();
  void openContextMenu(i, e.clientX, e.clientY, e.currentTarget as HTMLElement);
}

// The tile's box in its row (`TileBox`), then what the tile shows.
interface TileProps extends TileBox {
  id: number;
  rowTop: number;
  flags: number;
  selected: boolean;
  // Empty while the thumbnail stands failed: the tile then shows its mean colour alone, never the
  // engine's mark of a broken image.
  src: string;
  caption: string | null;
  tooltip: string | undefined;
  hoverFrame: number | null;
  sprite: string;
  t: Translate;
}

// Every prop is a plain value, so a tile renders again only when one of its own values changed:
// a moved window or a new selection renders the tiles concerned, not every mounted one. The
// tile reads no signal of its own (the texts come through `t`), since a signal's update would
// have to pass the same test.
class Tile extends Component<TileProps> {
  override shouldComponentUpdate(next: TileProps): boolean {
    const now = this.props;
    for (const key in next) if (next[key as keyof TileProps] !== now[key as keyof TileProps]) return true;
    return false;
  }

  override render({ i, id, x, dy, w, h, frameX, frameW, frameH, rowTop, flags, selected, src, caption, tooltip, hoverFrame, sprite, t }: TileProps) {
    const video = flagVideo(flags);
    const rating = flagRating(flags);
    const box = tileTransform({ x, dy, w, h }, rowTop, flagRotation(flags));
    const hover = video ? { onMouseEnter: () => startHoverSprite(id), onMouseLeave: () => stopHoverSprite() } : {};
    return (
      <>
        {/* A new element without an address, as dropping the address of an image in place leaves
            it an empty one, which engines draw as broken. */}
        <img
          key={src === '' ? 'failed' : 'thumb'}
          class={selected ? 'thumb selected' : 'thumb'}
          src={src === '' ? undefined : src}
          alt=""
          decoding="async"
          data-id={id}
          style={{ width: `${box.width}px`, height: `${box.height}px`, transform: box.transform, backgroundColor: flagColor(flags) }}
          onClick={(e) => clickSelect(i, mods(e))}
          onDblClick={() => openItem(i)}
          onContextMenu={(e) => contextSelect(e, i)}
          onError={() => thumbFailed(id)}
          {...hover}
        />
        {rating > 0 ? (
          <span class="tile-stars" aria-label={t('page.ratingAria', { count: rating })} style={{ transform: `translate(${x + 4}px, ${rowTop + dy + h - 20}px)` }}>
            {'★'.repeat(rating)}
          </span>
        ) : null}
        {hoverFrame !== null ? (
          <div
            class="hover"
            style={{
              transform: box.transform,
              width: `${box.width}px`,
              height: `${box.height}px`,
              backgroundImage: `url("${sprite}")`,
              backgroundSize: `${4 * box.width}px ${4 * box.height}px`,
              backgroundPosition: spritePosition(hoverFrame, box.width, box.height),
            }}
          />
        ) : null}
        {video ? (
          <span class="video-badge" aria-label={t('page.videoBadge')} style={{ transform: `translate(${x + w - 24}px, ${rowTop + dy + 4}px)` }}>
            ▶
          </span>
        ) : null}
        {caption !== null ? (
          <div
            class="thumb-caption"
            role="button"
            tabIndex={0}
            aria-label={caption}
            data-tip={tooltip}
            style={{ transform: `translate(${frameX}px, ${rowTop + frameH + 1}px)`, width: `${frameW}px` }}
            onClick={(e) => clickSelect(i, mods(e))}
            onDblClick={() => openItem(i)}
            onContextMenu={(e) => contextSelect(e, i)}
            onKeyDown={(e) => {
              if (e.key !== 'Enter' && e.key !== ' ') return;
              e.preventDefault();
              e.stopPropagation();
              clickSelect(i, mods(e));
              if (e.key === 'Enter') openItem(i);
            }}
          >
            {caption}
          </div>
        ) : null}
      </>
    );
  }
}

// The headers' date format, made once a language: making one takes far longer than using it, and
// headers enter the window all through a scroll.
const dateFormats = new Map<string, Intl.DateTimeFormat>();
function headerDates(locale: string): Intl.DateTimeFormat {
  let format = dateFormats.get(locale);
  if (!format) dateFormats.set(locale, (format = new Intl.DateTimeFormat(locale, { timeZone: 'UTC' })));
  return format;
}

function FolderHeader({ y, folder }: { y: number; folder: number }) {
  const t = i18n.t.value;
  const group = grid.value?.groups[folder];
  if (!group) return null;
  const open = (e: MouseEvent) => {
    e.stopPropagation();
    openFolderInExplorer(group.id);
  };
  const date = group.taken_at === null ? '' : headerDates(localeTag(i18n.locale.value)).format(new Date(group.taken_at));
  return (
    <div class="header" style={{ transform: `translateY(${y}px)` }}>
      <button
        class="header-folder"
        aria-label={group.name ? `${t('page.openExplorer')}: ${group.name}` : t('page.folder', { count: 1 })}
        data-tip={t('page.openExplorer')}
        onClick={open}
      >
        <Icon name="folder" />
      </button>
      <div class="header-text">
        <strong data-tip={group.name}>{group.name}</strong>
        <span>{date}</span>
      </div>
      <span class="header-count">{t('page.count.photos', { count: group.count })}</span>
    </div>
  );
}

function useViewportSize(ref: { current: HTMLElement | null }) {
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    bindScroller(el);
    let frame = 0;
    const observer = new ResizeObserver(() => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        resizeViewport(Math.round(el.clientWidth), Math.round(el.clientHeight));
      });
    });
    observer.observe(el);
    return () => {
      observer.disconnect();
      if (frame) cancelAnimationFrame(frame);
      bindScroller(null);
    };
  }, []);
}

// What the elements of every block depend on beyond the block itself; a change of any rebuilds
// them all. The edited ids change only with new thumbnail versions, which render the grid; their
// count is read without subscribing, so the grid renders on the same changes as before.
type BlockInputs = readonly unknown[];
const sameInputs = (a: BlockInputs, b: BlockInputs) => a.length === b.length && a.every((v, k) => v === b[k]);

// The mounted window's headers and tiles, flat, keyed by media id. A component of its own, so that
// nothing a render is given holds that render's elements: a kept element keeps the node it was
// first rendered under, and were that the spacer, whose children are every element of its render,
// each screen scrolled would keep the one before it and all its tiles, for good. Under this
// component a kept element reaches only the window it was first rendered in.
function MountedWindow() {
  const built = useRef<{ inputs: BlockInputs; blocks: Map<number, preact.JSX.Element[]> }>({ inputs: [], blocks: new Map() });
  const data = grid.value;
  const { blocks } = layout.value;
  const [first, end] = mountedRange.value;
  const versions = thumbVersions.value;
  const failed = failedThumbIds.value;
  const selection = selectionState.value.selection;
  const mode = captionMode();
  const language = i18n.locale.value;
  const hover = hovered.value;
  const p = params.value;
  const t = i18n.t.value;
  const inputs: BlockInputs = [data, blocks, flagsTick.value, captionTick.value, editedTick.peek(), versions, failed, selection, mode, language, hover, p, t];
  const reuse = sameInputs(inputs, built.current.inputs) ? built.current.blocks : new Map<number, preact.JSX.Element[]>();

  const blockElements = (k: number): preact.JSX.Element[] => {
    const b = blockAt(blocks, k)!;
    if (b.kind === 'header') return [<FolderHeader key={`header${b.y}`} y={b.y} folder={b.folder} />];
    return rowTiles(b.row, data!.aspects, p).map((tile) => {
      const id = data!.ids[tile.i];
      const caption = mode === 'none' ? null : captionFor(labelOf(id), mode, language);
      return (
        <Tile
          key={`m${id}`}
          {...tile}
          id={id}
          rowTop={b.y}
          flags={data!.flags[tile.i]}
          selected={selection.has(id)}
          src={failed.has(id) ? '' : thumbAddress(id, versions)}
          caption={caption === null ? null : caption.text}
          tooltip={caption?.tooltip}
          hoverFrame={hover?.id === id ? hover.frame : null}
          sprite={hover?.id === id ? spriteAddress(id, versions) : ''}
          t={t}
        />
      );
    });
  };

  const children: preact.JSX.Element[] = [];
  const kept = new Map<number, preact.JSX.Element[]>();
  if (data) {
    for (let k = first; k < end; k++) {
      const elements = reuse.get(k) ?? blockElements(k);
      kept.set(k, elements);
      for (const element of elements) children.push(element);
    }
  }
  built.current = { inputs, blocks: kept };
  // The array itself, not a fragment: a fragment's props would hold the render's elements.
  return children as unknown as preact.JSX.Element;
}

export function Grid({ empty }: { empty: preact.ComponentChildren }) {
  const ref = useRef<HTMLElement>(null);
  useViewportSize(ref);
  const data = grid.value;
  const { totalHeight } = layout.value;
  return (
    <main class="scroller" ref={ref} onScroll={onScrollerScroll}>
      {data && data.groups.length === 0 ? (
        empty
      ) : (
        <div class="spacer" style={{ height: `${totalHeight}px` }}>
          <MountedWindow />
        </div>
      )}
    </main>
  );
}
