// The editing panel's place in the viewer, at the left of the stage (240 px, photos only, while
// the tools are on). The editing panel is not built yet; the slot keeps its keyed place so the
// stage and the information panel keep their elements when it arrives.

export function EditorSlot(_props: { id: number }) {
  return null;
}
