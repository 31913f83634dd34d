// The editing panel's place in the viewer, at the left of the stage: shown for photos while the
// tools are on. The slot keeps its keyed place so the stage and the information panel keep their
// elements when it appears.

import { viewerTools } from '../state/viewer';
import { shownIsVideo } from '../state/viewing';
import { EditPanel } from './EditPanel';

export function EditorSlot({ id }: { id: number }) {
  return viewerTools.value && !shownIsVideo.value && id >= 0 ? <EditPanel id={id} /> : null;
}
