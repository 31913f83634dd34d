// The viewer's edit frame as the editor draws it: the picture through the live preview's SVG
// filters (the tone layer, and the focus layer masked around the kept area), the marks of the
// tool in use over it, and the pointer gestures of the tools. The viewer lays the frame out and
// hands in its geometry and the picture.

import type { ComponentChildren, JSX } from 'preact';
import type { Edit, Focus } from '../logic/editor';
import { eyeOutline, type FrameGeometry } from '../logic/gestures';
import { focusChain, focusMask, framePixel, type Primitive, spotRadius, toneChain } from '../logic/preview';
import { cropping, workingEdit } from '../state/shown-edit';
import { brushSize, drawnCropBox, focusPlacing, frameDown, frameMove, frameUp, markingRedEye, preview, redEyeRect, retouchStroke, retouching, straightening } from '../state/editor';

function FilterPrimitive({ p }: { p: Primitive }) {
  const Tag = p.tag as unknown as (props: Record<string, unknown>) => JSX.Element;
  return <Tag {...p.attrs}>{p.children?.map((c, i) => <FilterPrimitive key={i} p={c} />)}</Tag>;
}

function Filters({ tone, out }: { tone: Primitive[]; out: Primitive[] | null }) {
  const region = { x: 0, y: 0, width: 1, height: 1, 'color-interpolation-filters': 'sRGB' as const };
  return (
    <svg class="edit-filters" width="0" height="0" aria-hidden="true">
      <filter id="edit-tone" {...region}>
        {tone.map((p, i) => <FilterPrimitive key={i} p={p} />)}
      </filter>
      {out ? (
        <filter id="edit-out" {...region}>
          {out.map((p, i) => <FilterPrimitive key={i} p={p} />)}
        </filter>
      ) : null}
    </svg>
  );
}

const percent = (v: number) => `${v * 100}%`;
const box = ([x0, y0, x1, y1]: [number, number, number, number]) => ({ left: percent(x0), top: percent(y0), width: percent(x1 - x0), height: percent(y1 - y0) });

function Circle({ g, x, y, size, src }: { g: FrameGeometry; x: number; y: number; size: number; src?: boolean }) {
  const [cx, cy] = framePixel(g, x, y);
  const r = spotRadius(g, size);
  return <div class={src ? 'eye src' : 'eye'} style={{ left: `${cx - r}px`, top: `${cy - r}px`, width: `${2 * r}px`, height: `${2 * r}px` }} />;
}

function Marks({ g, edit }: { g: FrameGeometry; edit: Edit }) {
  const marks: JSX.Element[] = [];
  if (markingRedEye.value) {
    (edit.redeye ?? []).forEach((e, i) => {
      const o = eyeOutline(g, e);
      marks.push(<div key={`e${i}`} class="eye" style={{ left: `${o.left}%`, top: `${o.top}%`, width: `${o.width}%`, height: `${o.height}%` }} />);
    });
    const rect = redEyeRect.value;
    if (rect) marks.push(<div key="r" class="eye-rect" style={box(rect)} />);
  }
  if (retouching.value) {
    const spots: Array<[number, number, number, number, number]> = [...(edit.retouch ?? [])];
    const stroke = retouchStroke.value;
    spots.forEach(([x, y, sx, sy, size], i) => {
      marks.push(<Circle key={`f${i}`} g={g} x={x} y={y} size={size} />, <Circle key={`s${i}`} g={g} x={sx} y={sy} size={size} src />);
    });
    if (stroke) {
      const size = brushSize.value;
      marks.push(<Circle key="fs" g={g} x={stroke[0]} y={stroke[1]} size={size} />, <Circle key="ss" g={g} x={stroke[2]} y={stroke[3]} size={size} src />);
    }
  }
  const focus = edit.focus;
  if (focusPlacing.value && focus) {
    marks.push(
      focus.kind === 'grad' ? (
        <div key="fl" class="focus-line" style={{ top: percent(focus.y) }} />
      ) : (
        <div key="fd" class="focus-dot" style={{ left: percent(focus.x), top: percent(focus.y) }} />
      ),
    );
  }
  if (straightening.value) marks.push(<div key="g" class="straight-grid" />);
  const drawn = drawnCropBox.value;
  if (cropping.value && drawn) marks.push(<div key="c" class="cropbox" style={box(drawn)} />);
  return <>{marks}</>;
}

function focusLayerStyle(focus: Focus, g: FrameGeometry): JSX.CSSProperties {
  const mask = focusMask(focus, g);
  return { filter: 'url(#edit-out)', maskImage: mask, WebkitMaskImage: mask } as JSX.CSSProperties;
}

interface EditFrameProps {
  geometry: FrameGeometry | null;
  rotation: number;
  style: JSX.CSSProperties;
  children: ComponentChildren;
}

export function EditFrame({ geometry: g, rotation, style, children }: EditFrameProps) {
  const edit = workingEdit.value;
  const tables = preview.value;
  const tone = toneChain(edit, tables, g);
  const focus = edit.focus;
  const out = focus ? focusChain(edit, tables, g) : null;
  const marking = cropping.value || markingRedEye.value || retouching.value;
  const at = (e: PointerEvent) => [e.clientX, e.clientY, (e.currentTarget as HTMLElement).getBoundingClientRect()] as const;
  return (
    <div
      class={marking ? 'frame cropping' : 'frame'}
      style={style}
      onPointerDown={(e) => {
        const [x, y, rect] = at(e);
        if (e.button === 0 && frameDown(x, y, rect, rotation, g)) {
          e.currentTarget.setPointerCapture(e.pointerId);
          e.preventDefault();
        }
      }}
      onPointerMove={(e) => {
        const [x, y, rect] = at(e);
        frameMove(x, y, rect, rotation, g);
      }}
      onPointerUp={() => frameUp(g)}
      onDragStart={(e) => e.preventDefault()}
    >
      <Filters tone={tone} out={out} />
      <div class="tone" style={tone.length > 0 ? { filter: 'url(#edit-tone)' } : undefined}>
        {children}
      </div>
      {focus && g ? (
        <div class="tone focus-layer" style={focusLayerStyle(focus, g)}>
          {children}
        </div>
      ) : null}
      {g ? <Marks g={g} edit={edit} /> : null}
    </div>
  );
}
