// The viewer's frame: the grid hands it a list position and takes it back on close. It shows the
// item's thumbnail until the viewer proper takes its place.

import { useEffect, useRef } from 'preact/hooks';
import { i18n } from '../i18n/store';
import { grid, thumbAddress, thumbVersions, viewerIndex } from '../state/library';
import { closeViewer, viewerMoved } from '../state/viewer';

export function Viewer() {
  const t = i18n.t.value;
  const index = viewerIndex.value;
  const data = grid.value;
  const ref = useRef<HTMLDivElement>(null);
  const open = index >= 0 && data !== null && index < data.ids.length;
  useEffect(() => {
    if (open) ref.current?.focus();
  }, [open]);
  if (!open) return null;
  const last = data.ids.length - 1;
  const onKey = (e: KeyboardEvent) => {
    e.stopPropagation();
    if (e.key === 'Escape') void closeViewer();
    else if (e.key === 'ArrowRight' && index < last) viewerMoved(index + 1);
    else if (e.key === 'ArrowLeft' && index > 0) viewerMoved(index - 1);
    else return;
    e.preventDefault();
  };
  return (
    <div class="viewer" role="dialog" aria-modal="true" aria-label={t('viewer.label')} tabIndex={-1} ref={ref} onKeyDown={onKey}>
      <img class="viewer-picture" src={thumbAddress(data.ids[index], thumbVersions.value)} alt="" />
      <button type="button" class="viewer-close" onClick={() => void closeViewer()}>
        {t('viewer.back')}
      </button>
    </div>
  );
}
