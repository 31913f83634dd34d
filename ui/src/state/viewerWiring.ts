// Fills the menus' link to the viewer's rooms: the editor's gesture and history, the viewer's
// panels and editing tab, the slideshow and print view. Called once, at boot.

import { computed } from '@preact/signals';
import { editFuture, editGestureActive, editPast } from './edit';
import { redoShown, undoShown } from './editor';
import { openSlideshowOrPrint, printIds, slideshowIds } from './shows';
import { viewerEditTab, viewerPanel, viewerTools } from './viewer';
import { linkViewer } from './viewerLink';
import { videoRect } from './viewing';

export function linkViewerRooms(): void {
  linkViewer({
    gestureActive: editGestureActive,
    canUndo: computed(() => editPast.value.length > 0),
    canRedo: computed(() => editFuture.value.length > 0),
    tools: viewerTools,
    panel: viewerPanel,
    editTab: viewerEditTab,
    slideshowOpen: computed(() => slideshowIds.value.length > 0),
    printOpen: computed(() => printIds.value.length > 0),
    videoRect,
    undo: undoShown,
    redo: redoShown,
    setTools: (on) => {
      viewerTools.value = on;
    },
    setPanel: (on) => {
      viewerPanel.value = on;
    },
    setEditTab: (tab) => {
      viewerEditTab.value = tab;
    },
    openShow: openSlideshowOrPrint,
  });
}
