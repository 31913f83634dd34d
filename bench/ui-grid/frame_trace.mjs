// Where a scroll's frames go in chromium: a performance trace (the browser's own timeline
// events) taken through a CDP session while `body` runs, cut into the page's frames at the start
// of each main frame on the renderer's main thread. Each kind of work is summed as the
// union of its events' spans on a thread, so nested events count once, and clipped to the frame.

const categories = [
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'disabled-by-default-devtools.timeline.frame',
  'cc',
  'gpu',
  'viz',
  'toplevel',
];

// The kinds reported, each by its event names (main thread) or by its threads.
const kinds = [
  ['script', { names: ['FunctionCall', 'EvaluateScript', 'FireAnimationFrame', 'TimerFire', 'EventDispatch', 'V8.Execute'] }],
  ['style', { names: ['UpdateLayoutTree', 'RecalculateStyles', 'ScheduleStyleRecalculation'] }],
  ['layout', { names: ['Layout'] }],
  ['prepaint+paint', { names: ['PrePaint', 'Paint', 'PaintImage'] }],
  ['layerize+commit', { names: ['Layerize', 'UpdateLayer', 'CompositeLayers', 'Commit', 'UpdateLayerTree'] }],
  ['image decode', { names: ['Decode Image', 'ImageDecodeTask', 'Decode LazyPixelRef', 'Image Decode', 'ImageDecode'], anyThread: true }],
  ['raster', { names: ['RasterTask', 'Rasterize', 'TileManager::RunRasterTask'], anyThread: true }],
  ['gpu/viz', { threads: ['CrGpuMain', 'VizCompositorThread'] }],
];

export async function traceDuring(cdp, body) {
  const events = [];
  const collect = ({ value }) => events.push(...value);
  cdp.on('Tracing.dataCollected', collect);
  await cdp.send('Tracing.start', { transferMode: 'ReportEvents', traceConfig: { includedCategories: categories } });
  let result;
  try {
    result = await body();
  } finally {
    const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
    await cdp.send('Tracing.end');
    await complete;
    cdp.off('Tracing.dataCollected', collect);
  }
  return { result, events };
}

// Spans [start, end] in microseconds of the complete and begin/end events matching `match`,
// merged per thread so that overlaps count once.
function spans(events, match) {
  const byThread = new Map();
  const open = new Map();
  for (const e of events) {
    if (!match(e)) continue;
    const key = `${e.pid}:${e.tid}`;
    if (!byThread.has(key)) byThread.set(key, []);
    if (e.ph === 'X') byThread.get(key).push([e.ts, e.ts + (e.dur ?? 0)]);
    else if (e.ph === 'B') (open.get(key) ?? open.set(key, []).get(key)).push(e.ts);
    else if (e.ph === 'E' && open.get(key)?.length) byThread.get(key).push([open.get(key).pop(), e.ts]);
  }
  const merged = [];
  for (const list of byThread.values()) {
    list.sort((a, b) => a[0] - b[0]);
    let current = null;
    for (const [s, t] of list) {
      if (current && s <= current[1]) current[1] = Math.max(current[1], t);
      else merged.push((current = [s, t]));
    }
  }
  return merged.sort((a, b) => a[0] - b[0]);
}

// The microseconds of `list` (sorted spans) inside [from, to).
function within(list, from, to) {
  let sum = 0;
  for (const [s, t] of list) {
    if (s >= to) break;
    if (t > from) sum += Math.min(t, to) - Math.max(s, from);
  }
  return sum;
}

// The per-frame breakdown: the mean milliseconds of each kind over every frame and over the late
// frames (those whose main-thread frame took over one and a half periods), and the main thread's
// busiest event names, so that a kind missing from the list still shows.
export function frameBreakdown(events, frameMs) {
  const threadNames = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threadNames.set(`${e.pid}:${e.tid}`, e.args.name);
  const main = [...threadNames].find(([, name]) => name === 'CrRendererMain')?.[0];
  const onMain = (e) => `${e.pid}:${e.tid}` === main;
  // One main frame begins each frame the page renders; the page's animation callbacks, its own
  // and the scroll's, all run inside it.
  const frames = events.filter((e) => onMain(e) && e.name === 'ProxyMain::BeginMainFrame' && (e.ph === 'X' || e.ph === 'B')).map((e) => e.ts).sort((a, b) => a - b);
  const list = kinds.map(([kind, { names, threads, anyThread }]) => {
    const match = threads
      ? (e) => threads.includes(threadNames.get(`${e.pid}:${e.tid}`)) && (e.ph === 'X' || e.ph === 'B' || e.ph === 'E')
      : (e) => names.includes(e.name) && (anyThread || onMain(e));
    return [kind, spans(events, match)];
  });
  const all = list.map(() => 0);
  const late = list.map(() => 0);
  let lateCount = 0;
  const count = Math.max(0, frames.length - 1);
  for (let k = 0; k < count; k++) {
    const [from, to] = [frames[k], frames[k + 1]];
    const isLate = to - from > 1500 * frameMs;
    if (isLate) lateCount++;
    list.forEach(([, spansOf], j) => {
      const us = within(spansOf, from, to);
      all[j] += us;
      if (isLate) late[j] += us;
    });
  }
  // The processor time of the renderer's main thread, which a loaded machine's waits leave out.
  let mainCpu = 0;
  for (const e of events) if (onMain(e) && e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' && e.tdur !== undefined && e.ts >= frames[0] && e.ts < frames.at(-1)) mainCpu += e.tdur;
  const busiest = new Map();
  for (const e of events) if (onMain(e) && e.ph === 'X' && e.dur) busiest.set(e.name, (busiest.get(e.name) ?? 0) + e.dur);
  return {
    frames: count,
    lateFrames: lateCount,
    mainCpu: mainCpu / 1000 / Math.max(1, count),
    kinds: list.map(([kind], j) => ({ kind, all: all[j] / 1000 / Math.max(1, count), late: late[j] / 1000 / Math.max(1, lateCount) })),
    busiest: [...busiest].sort((a, b) => b[1] - a[1]).slice(0, 10).map(([name, us]) => ({ name, ms: us / 1000 / Math.max(1, count) })),
  };
}

export function printBreakdown(b) {
  console.log(`  traced frames: ${b.frames} (${b.lateFrames} over 1.5 periods on the main thread), main-thread processor time ${b.mainCpu.toFixed(2)} ms a frame;` +
    ' per frame, mean of all / of the late ones:');
  console.log('    ' + b.kinds.map(({ kind, all, late }) => `${kind} ${all.toFixed(2)}/${late.toFixed(2)} ms`).join(', '));
  console.log('    busiest main-thread events a frame (inclusive): ' + b.busiest.map(({ name, ms }) => `${name} ${ms.toFixed(2)}`).join(', '));
}
