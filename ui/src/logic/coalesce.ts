// Reload coalescing: a burst of change notices becomes one reload, started at most once per
// interval (measured between starts), with at most one reload pending or running. Notices that
// arrive while one is pending or running yield exactly one more.

export interface Timers {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface Coalescer {
  request(): void;
  cancel(): void;
}

export function createCoalescer(run: () => Promise<void>, intervalMs: number, timers: Timers): Coalescer {
  let pending = false;
  let again = false;
  let lastStart = Number.NEGATIVE_INFINITY;
  let timer: unknown;
  let cancelled = false;

  const schedule = () => {
    pending = true;
    const wait = Math.max(0, lastStart + intervalMs - timers.now());
    timer = timers.setTimeout(fire, wait);
  };

  const fire = async () => {
    timer = undefined;
    lastStart = timers.now();
    try {
      await run();
    } catch {
      // The reload reports its own failures; the slot is freed either way.
    }
    pending = false;
    if (again && !cancelled) {
      again = false;
      schedule();
    }
  };

  return {
    request() {
      if (cancelled) return;
      if (pending) {
        again = true;
        return;
      }
      schedule();
    },
    cancel() {
      cancelled = true;
      if (timer !== undefined) timers.clearTimeout(timer);
      timer = undefined;
    },
  };
}
