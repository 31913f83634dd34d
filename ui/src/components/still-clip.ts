// Wakes a shown clip that the web view's player has left standing with all of it loaded, on its
// current frame or its last (logic/viewer.ts, stoodStill): the element is looked at once a second
// while it is shown, and one that stood still between two looks is asked to pause and play again,
// as a user would.

import { useEffect } from 'preact/hooks';
import { type PlaybackLook, stoodStill } from '../logic/viewer';

const LOOK_EVERY_MS = 1000;

function lookAt(v: HTMLVideoElement): PlaybackLook {
  const buffered: [number, number][] = [];
  for (let i = 0; i < v.buffered.length; i++) buffered.push([v.buffered.start(i), v.buffered.end(i)]);
  return { paused: v.paused, ended: v.ended, seeking: v.seeking, readyState: v.readyState, position: v.currentTime, duration: v.duration, buffered };
}

// `element` gives the clip's element as it is now (null while none is shown); the looks start
// anew whenever `key` changes.
export function useStillClipWake(element: () => HTMLVideoElement | null, key: unknown): void {
  useEffect(() => {
    let before: PlaybackLook | null = null;
    const timer = setInterval(() => {
      const v = element();
      if (!v) {
        before = null;
        return;
      }
      const now = lookAt(v);
      if (stoodStill(before, now)) {
        before = null;
        v.pause();
        v.play().catch(() => {});
        return;
      }
      before = now;
    }, LOOK_EVERY_MS);
    return () => clearInterval(timer);
  }, [key]);
}
