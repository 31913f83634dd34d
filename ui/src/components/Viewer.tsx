// The viewer: one item of the library's list at full size, from below the menu bar to the bottom
// edge. The top bar, the stage with the picture or video, the information panel, the filmstrip,
// the bottom bar and the selection tray; the editing panel's place is kept at the stage's left.
// Everything it shows comes from the viewer's rooms; it calls their operations.

import { useEffect, useRef, useState } from 'preact/hooks';
import { helpTip, i18n } from '../i18n/store';
import { availableBox, durationKnown, editFrame, filmstripRange, formatFileSize, formatPlayback, formatTaken, requestedMax, type Crop } from '../logic/viewer';
import { frameGeometry } from '../logic/gestures';
import { flagColor, flagRotation, flagVideo } from '../logic/grid';
import { addTag, rotateItems, setRating, toggleStars } from '../state/annotations';
import { committedEdit, cropping, editGestureActive, saveErrors, workingEdit } from '../state/shown-edit';
import { exportRunning, openExportDialog } from '../state/actions';
import { labelRevision } from '../state/auto-tags';
import { failedThumbIds, flagsTick, grid, thumbAddress, thumbVersions, viewerIndex } from '../state/library';
import { options, statusMessage } from '../state/page';
import { clearSelection, selectionCount, selectionPreview, selectionPreviewRotation, selectionRating, selectionState } from '../state/selection';
import { closeViewer, viewerPanel, viewerTools } from '../state/viewer-hand-off';
import {
  cameraRows,
  failedId,
  histogram,
  itemInfo,
  loadedId,
  mediaAddress,
  moveViewerTo,
  pictureFailed,
  pictureLoaded,
  plainThumb,
  playback,
  removeAutoTag,
  removeTag,
  reportVideoRect,
  requestCameraInfo,
  rotateShown,
  setTrim,
  showItem,
  shownColor,
  shownId,
  shownIsVideo,
  shownRotation,
  singleClickExit,
  stepViewer,
  toggleInfoPanel,
  toggleTools,
  videoMetadata,
  videoPlays,
  videoStatus,
  videoTime,
  viewerClosed,
  viewerKeydown,
  viewerOpened,
  viewerScreenSize,
  viewerWheel,
} from '../state/shown-item';
import { EditFrame } from './EditFrame';
import { EditorSlot } from './EditorSlot';
import { Icon } from './Icon';
import { useSay } from './say';
import { SelectionTray } from './SelectionTray';
import { ThumbImage } from './ThumbImage';
import { useStillClipWake } from './still-clip';

type Size = { width: number; height: number };

function useElementSize(ref: { current: HTMLElement | null }): Size {
  const [size, setSize] = useState<Size>({ width: 0, height: 0 });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const observer = new ResizeObserver(() => {
      const r = el.getBoundingClientRect();
      setSize((s) => (s.width === r.width && s.height === r.height ? s : { width: r.width, height: r.height }));
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return size;
}

// The plain fit of videos, thumbnails and photos of unknown size: the box less 16 px, rotated.
function fitStyle(stage: Size, rotation: number) {
  const box = availableBox(stage, rotation);
  return { width: `${box.width}px`, height: `${box.height}px`, transform: `translate(-50%, -50%) rotate(${rotation}deg)` };
}

function FullPicture({ id, max }: { id: number; max: number }) {
  const shown = loadedId.value === id;
  return (
    <img
      class={shown ? 'full shown' : 'full'}
      src={mediaAddress(id, max)}
      decoding="async"
      alt=""
      draggable={false}
      onLoad={() => pictureLoaded(id)}
      onError={() => pictureFailed(id)}
    />
  );
}

function PhotoFrame({ id, stage, width, height, rotation }: { id: number; stage: Size; width: number; height: number; rotation: number }) {
  const edit = workingEdit.value;
  const crop = !cropping.value && Array.isArray(edit.crop) ? (edit.crop as Crop) : null;
  const straighten = typeof edit.straighten === 'number' ? edit.straighten : 0;
  const f = editFrame({ stage, width, height, rotation, crop, straighten });
  const dpr = window.devicePixelRatio || 1;
  const max = requestedMax(viewerScreenSize(), width, height, f.scale, dpr, crop !== null);
  const pictureStyle = {
    left: `${f.left}px`,
    top: `${f.top}px`,
    width: `${f.picture.width}px`,
    height: `${f.picture.height}px`,
    transform: straighten !== 0 ? `rotate(${straighten}deg) scale(${f.cover})` : undefined,
  };
  return (
    <EditFrame
      geometry={frameGeometry(width, height, f.scale, crop, straighten, f.cover)}
      rotation={rotation}
      style={{ width: `${f.frame.width}px`, height: `${f.frame.height}px`, transform: `translate(-50%, -50%) rotate(${rotation}deg)` }}
    >
      <div class="frame-picture" style={pictureStyle}>
        <ThumbImage class="thumb-under" item={id} src={plainThumb(id)} color={shownColor.value} alt="" draggable={false} />
        <FullPicture id={id} max={max} />
      </div>
    </EditFrame>
  );
}

function VideoStage({ id, stage, rotation }: { id: number; stage: Size; rotation: number }) {
  const ref = useRef<HTMLVideoElement>(null);
  useStillClipWake(() => ref.current, id);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let frame = requestAnimationFrame(() => reportVideoRect(el.getBoundingClientRect()));
    const report = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => reportVideoRect(el.getBoundingClientRect()));
    };
    const observer = new ResizeObserver(report);
    observer.observe(el);
    window.addEventListener('resize', report);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
      window.removeEventListener('resize', report);
      reportVideoRect(null);
    };
  }, [id, stage.width, stage.height, viewerPanel.value, viewerTools.value]);
  return (
    // biome-ignore lint/a11y/useMediaCaption: the library's own clips come without caption tracks
    <video
      ref={ref}
      class="fit"
      style={fitStyle(stage, rotation)}
      src={mediaAddress(id)}
      poster={plainThumb(id)}
      controls
      autoplay
      playsInline
      onLoadedMetadata={(e) => {
        const v = e.currentTarget;
        const start = videoMetadata(id, v.duration);
        if (start !== null) v.currentTime = start;
      }}
      onPlay={(e) => {
        const v = e.currentTarget;
        const to = videoPlays(v.currentTime);
        if (to !== null) v.currentTime = to;
      }}
      onTimeUpdate={(e) => {
        const v = e.currentTarget;
        const end = videoTime(id, v.currentTime, v.paused);
        if (end !== null) {
          v.pause();
          v.currentTime = end;
        }
      }}
      onError={() => pictureFailed(id)}
    />
  );
}

function StageContent({ id, stage }: { id: number; stage: Size }) {
  const t = i18n.t.value;
  const info = itemInfo.value;
  const rotation = shownRotation.value;
  const status = videoStatus.value;
  if (shownIsVideo.value) {
    if (status === 'native' || status === 'proxy') return <VideoStage key={`v${id}`} id={id} stage={stage} rotation={rotation} />;
    return (
      <>
        <ThumbImage key={`t${id}`} class="fit" style={fitStyle(stage, rotation)} item={id} src={plainThumb(id)} alt="" />
        <div class="msg">{status === '' ? t('viewer.videoConverting') : t('viewer.videoUnsupported')}</div>
      </>
    );
  }
  if (!info) return null;
  if ((info.width ?? 0) > 0 && (info.height ?? 0) > 0) {
    return <PhotoFrame key={`f${id}`} id={id} stage={stage} width={info.width!} height={info.height!} rotation={rotation} />;
  }
  return (
    <div key={`u${id}`} class="fit unsized" style={fitStyle(stage, rotation)}>
      <ThumbImage class="thumb-under" item={id} src={plainThumb(id)} alt="" />
      <FullPicture id={id} max={viewerScreenSize()} />
    </div>
  );
}

function InfoPanel({ id }: { id: number }) {
  const t = i18n.t.value;
  const locale = i18n.locale.value;
  useEffect(() => requestCameraInfo(id, locale), [id, locale]);
  const rows = cameraRows.value;
  const paths = histogram.value;
  return (
    <aside class="panel" aria-label={t('viewer.info')}>
      <svg class="histogram" viewBox="0 0 256 64" preserveAspectRatio="none" aria-hidden="true">
        {paths ? (
          <>
            <path d={paths[0]} fill="rgba(255,80,80,0.55)" />
            <path d={paths[1]} fill="rgba(80,220,80,0.55)" />
            <path d={paths[2]} fill="rgba(90,140,255,0.55)" />
          </>
        ) : null}
      </svg>
      {rows.length === 0 ? (
        <p class="panel-empty">{t('viewer.noPhotoInfo')}</p>
      ) : (
        <dl>
          {rows.map(([label, value], i) => (
            <div class="row" key={i}>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      )}
    </aside>
  );
}

// A filmstrip thumbnail turned by the item's display rotation, as the grid turns its tile: a
// quarter turn lays the picture over the item's box with its sides exchanged.
function filmTurn(rotation: number) {
  if (rotation === 0) return {};
  return { class: rotation % 180 === 90 ? 'quarter' : undefined, style: { transform: `translate(-50%, -50%) rotate(${rotation}deg)` } };
}

// A filmstrip item's picture: the thumbnail, or the item's mean colour while its thumbnail
// stands failed, as the grid's tile shows it.
function FilmPicture({ id, flags }: { id: number; flags: number }) {
  if (failedThumbIds.value.has(id)) return <span class="film-placeholder" style={{ backgroundColor: flagColor(flags) }} />;
  return <ThumbImage item={id} src={plainThumb(id)} loading="lazy" decoding="async" alt="" {...filmTurn(flagRotation(flags))} />;
}

function Filmstrip({ index, count }: { index: number; count: number }) {
  const t = i18n.t.value;
  const n = i18n.n.value;
  const data = grid.value!;
  // The flags change in place (a rotation): read their tick, so that the strip follows them.
  flagsTick.value;
  const { from, to } = filmstripRange(index, count);
  const items = [];
  for (let p = from; p < to; p++) {
    const current = p === index;
    items.push(
      <button
        type="button"
        key={data.ids[p]}
        class={current ? 'film-item current' : 'film-item'}
        aria-current={current ? 'true' : undefined}
        aria-label={t('viewer.itemNumber', { number: n(p + 1) })}
        onClick={() => moveViewerTo(p)}
      >
        <FilmPicture id={data.ids[p]} flags={data.flags[p]} />
        {flagVideo(data.flags[p]) ? <span class="film-badge">▶</span> : null}
      </button>,
    );
  }
  return (
    <nav class="filmstrip" aria-label={t('viewer.sameList')}>
      <button type="button" class="film-step" aria-label={t('viewer.previous')} disabled={index <= 0} onClick={() => stepViewer(-1)}>
        ‹
      </button>
      <div class="film-items">{items}</div>
      <button type="button" class="film-step" aria-label={t('viewer.next')} disabled={index >= count - 1} onClick={() => stepViewer(1)}>
        ›
      </button>
      <span class="film-position">
        {n(index + 1)} / {n(count)}
      </span>
    </nav>
  );
}

function BottomBar({ id }: { id: number }) {
  const t = i18n.t.value;
  const tips = options.value.ui.help_tags;
  const info = itemInfo.value;
  if (!info) return null;
  const width = info.width ?? 0;
  return (
    <div class="bottom">
      <span class="label">{t('viewer.current')}</span>
      <strong class="name">{info.filename}</strong>
      <span class="item-folder">{info.folder}</span>
      <span>{formatTaken(info.taken_at)}</span>
      {width > 0 ? (
        <span>
          {width} × {info.height ?? 0}
        </span>
      ) : null}
      <span>{formatFileSize(info.size ?? 0)}</span>
      {info.camera ? <span>{info.camera}</span> : null}
      {info.tags.map((tag) => (
        <span class="chip" key={`t:${tag}`}>
          {tag}
          <button type="button" aria-label={t('viewer.removeTag')} data-tip={helpTip(t('viewer.removeTag'), tips)} onClick={() => void removeTag(id, tag)}>
            ×
          </button>
        </span>
      ))}
      {info.auto_tags.map((tag) => (
        <span class="chip auto" key={`a:${tag.concept_id}`}>
          {tag.label}
          <button type="button" aria-label={t('viewer.removeTag')} data-tip={helpTip(t('viewer.removeTag'), tips)} onClick={() => void removeAutoTag(id, tag.concept_id)}>
            ×
          </button>
        </span>
      ))}
    </div>
  );
}

function TrimControls() {
  const t = i18n.t.value;
  const { position, duration } = playback.value;
  const trim = committedEdit.value.trim;
  const unknown = !durationKnown(duration);
  return (
    <div class="trim">
      <span class="trim-time">{formatPlayback(position)}</span>
      <button type="button" disabled={unknown} onClick={() => setTrim('start')}>
        {t('viewer.start')}
      </button>
      <button type="button" disabled={unknown} onClick={() => setTrim('end')}>
        {t('viewer.end')}
      </button>
      {trim ? (
        <>
          <span class="trim-range">
            {formatPlayback(trim[0])} 〜 {formatPlayback(trim[1])}
          </span>
          <button type="button" onClick={() => setTrim('clear')}>
            {t('viewer.clearTrim')}
          </button>
        </>
      ) : null}
    </div>
  );
}

export function Viewer() {
  const index = viewerIndex.value;
  const data = grid.value;
  const open = index >= 0 && data !== null && index < data.ids.length;
  return open ? <ViewerLayer /> : null;
}

function ViewerLayer() {
  const t = i18n.t.value;
  const say = useSay();
  const n = i18n.n.value;
  const tips = options.value.ui.help_tags;
  const data = grid.value!;
  const index = viewerIndex.value;
  const count = data.ids.length;
  const id = shownId.value;
  const isVideo = shownIsVideo.value;
  const tick = flagsTick.value;
  const stageRef = useRef<HTMLDivElement>(null);
  const stage = useElementSize(stageRef);
  const tools = viewerTools.value;
  const panel = viewerPanel.value;
  const saveError = saveErrors.value.get(id);

  useEffect(() => {
    viewerOpened();
    window.addEventListener('keydown', viewerKeydown);
    return () => {
      window.removeEventListener('keydown', viewerKeydown);
      viewerClosed();
    };
  }, []);
  const labels = labelRevision.value;
  useEffect(() => showItem(id, isVideo), [id, tick, labels]);
  useEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    el.addEventListener('wheel', viewerWheel, { passive: false });
    return () => el.removeEventListener('wheel', viewerWheel);
  }, []);

  const selection = selectionState.value.selection;
  const rating = selectionRating.value;
  const title = (key: string, keys: string) => helpTip(`${t(key)} (${keys})`, tips);
  return (
    <div class="viewer" role="region" aria-label={t('viewer.label')}>
      <div class="top">
        <button type="button" class="back" onClick={() => void closeViewer()}>
          {t('viewer.back')}
        </button>
        <span class="position" aria-live="polite">
          {n(index + 1)} / {n(count)}
        </span>
        <span class="spacer" />
        <button type="button" aria-label={t('viewer.previous')} data-tip={title('viewer.previous', '←')} disabled={index <= 0} onClick={() => stepViewer(-1)}>
          <Icon name="chevron-right" class="flip" />
        </button>
        <button type="button" aria-label={t('viewer.next')} data-tip={title('viewer.next', '→')} disabled={index >= count - 1} onClick={() => stepViewer(1)}>
          <Icon name="chevron-right" />
        </button>
        <span class="divider" />
        <button type="button" aria-label={t('viewer.rotateLeft')} data-tip={title('viewer.rotateLeft', 'Ctrl+Shift+R')} onClick={() => rotateShown(-90)}>
          <Icon name="rotate-left" />
        </button>
        <button type="button" aria-label={t('viewer.rotateRight')} data-tip={title('viewer.rotateRight', 'Ctrl+R')} onClick={() => rotateShown(90)}>
          <Icon name="rotate-right" />
        </button>
        <span class="divider" />
        <button type="button" class={tools ? 'toggle on' : 'toggle'} aria-pressed={tools} data-tip={helpTip(t('viewer.editTypes'), tips)} onClick={toggleTools}>
          <Icon name="edit" />
          {t('viewer.edit')}
        </button>
        <button type="button" class={panel ? 'toggle on' : 'toggle'} aria-pressed={panel} data-tip={helpTip('Histogram and photo information (I)', tips)} onClick={toggleInfoPanel}>
          <Icon name="info" />
          {t('viewer.info')}
        </button>
        {tools && isVideo ? <TrimControls /> : null}
      </div>
      {saveError ? (
        <div class="save-error" role="alert">
          {saveError}
        </div>
      ) : null}
      <div class="middle">
        <EditorSlot key="editor" id={id} />
        <div class="stage" key="stage" ref={stageRef}>
          <div
            class="stage-background"
            onClick={() => {
              if (singleClickExit.value && !editGestureActive.peek()) void closeViewer();
            }}
          />
          {stage.width > 0 ? <StageContent id={id} stage={stage} /> : null}
          {failedId.value === id ? <div class="msg">{t('viewer.videoUnsupported')}</div> : null}
        </div>
        {panel ? <InfoPanel key="panel" id={id} /> : null}
      </div>
      {count > 1 ? <Filmstrip index={index} count={count} /> : null}
      <BottomBar id={id} />
      <SelectionTray
        count={selectionCount.value}
        preview={selectionPreview.value}
        previewRotation={selectionPreviewRotation.value}
        thumbUrl={(x) => thumbAddress(x, thumbVersions.value)}
        helpTags={tips}
        rating={rating.value}
        mixed={rating.mixed}
        onclear={clearSelection}
        onrotate={(d) => void rotateItems([...selection], d as 90 | -90)}
        onstar={() => void toggleStars()}
        onrating={(r) => void setRating(r)}
        onaddtag={(tag) => void addTag(tag)}
        exportBusy={exportRunning.value}
        onexport={openExportDialog}
        message={say(statusMessage.value)}
      />
    </div>
  );
}
