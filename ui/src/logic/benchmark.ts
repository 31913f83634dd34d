// The scroll benchmark's arithmetic: the figures of one timed scroll run from its frame times and
// the images counted on each frame.

export interface ScrollRunFigures {
  frames: number;
  p50: string;
  p95: string;
  max: string;
  over20ms: string;
  holes: string;
}

const oneDecimal = (v: number) => v.toFixed(1);

// `frameTimes` are the times between frames in ms, the first (measured from the run's start, not
// from a frame) included and dropped here; `images` and `notLoaded` are summed over all frames.
export function scrollRunFigures(frameTimes: readonly number[], images: number, notLoaded: number): ScrollRunFigures {
  const times = frameTimes.slice(1).sort((a, b) => a - b);
  const count = times.length;
  const at = (q: number) => (count === 0 ? 0 : times[Math.min(count - 1, Math.floor(count * q))]);
  const over = times.filter((t) => t > 20).length;
  return {
    frames: count,
    p50: oneDecimal(at(0.5)),
    p95: oneDecimal(at(0.95)),
    max: oneDecimal(count === 0 ? 0 : times[count - 1]),
    over20ms: `${oneDecimal(count === 0 ? 0 : (over / count) * 100)}%`,
    holes: `${oneDecimal((notLoaded / Math.max(1, images)) * 100)}%`,
  };
}
