import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createCoalescer, type Timers } from '../../src/logic/coalesce';

// A fake clock: timers fire only when the test advances time.
function fakeTimers() {
  let now = 10_000;
  let seq = 0;
  const pending = new Map<number, { at: number; fn: () => void }>();
  const timers: Timers = {
    now: () => now,
    setTimeout: (fn, ms) => (pending.set(++seq, { at: now + ms, fn }), seq),
    clearTimeout: (h) => void pending.delete(h as number),
  };
  const advance = async (ms: number) => {
    const end = now + ms;
    await new Promise((r) => setImmediate(r));
    for (;;) {
      const due = [...pending.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      pending.delete(due[0]);
      now = due[1].at;
      due[1].fn();
      await new Promise((r) => setImmediate(r));
    }
    now = end;
    await new Promise((r) => setImmediate(r));
  };
  return { timers, advance, now: () => now };
}

test('a burst gives one reload at once, and a notice during it exactly one more, 500 ms after the first start', async () => {
  const clock = fakeTimers();
  const starts: number[] = [];
  let finish: (() => void) | null = null;
  const c = createCoalescer(
    () => {
      starts.push(clock.now());
      return new Promise<void>((r) => (finish = r));
    },
    500,
    clock.timers,
  );
  for (let i = 0; i < 10; i++) c.request();
  await clock.advance(100);
  assert.deepEqual(starts, [10_000]);
  c.request();
  c.request();
  await clock.advance(1000);
  assert.equal(starts.length, 1, 'no second reload while the first runs');
  finish!();
  await clock.advance(0);
  assert.deepEqual(starts, [10_000, 11_100], 'the next starts once the first has finished');
  finish!();
  await clock.advance(5000);
  assert.equal(starts.length, 2, 'nothing more without new notices');
});

test('a notice soon after a finished reload waits out the interval; a failed reload still frees the slot', async () => {
  const clock = fakeTimers();
  const starts: number[] = [];
  let fail = true;
  const c = createCoalescer(
    async () => {
      starts.push(clock.now());
      if (fail) throw new Error('down');
    },
    500,
    clock.timers,
  );
  c.request();
  await clock.advance(0);
  fail = false;
  await clock.advance(100);
  c.request();
  await clock.advance(399);
  assert.equal(starts.length, 1);
  await clock.advance(1);
  assert.deepEqual(starts, [10_000, 10_500]);
});
