// The editing panel's place in the viewer, at the left of the stage: shown for photos while the
// tools are on. The slot keeps its keyed place so the stage and the information panel keep their
// elements when it appears.

import { viewerTools } from '../state/viewer-hand-off';
import { shownIsVideo } from '../state/shown-item';
import { EditPanel } from './EditPanel';

export function EditorSlot({ id }: { id: number }) {
  return viewerTools.value && !shownIsVideo.value && id >= 0 ? <EditPanel id={id} /> : null;
}
