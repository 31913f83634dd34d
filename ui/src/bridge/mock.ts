// The page tests' transport: a scripted shell inside the page. A test installs
// window.__TORVEL_MOCK__ = {answers: {cmd: {ok: value} | {bytes: number[]} | {error: text}},
// hold: [cmd...]} before the page loads, then drives it through window.__torvelMock: the call log, emit() to
// send an event, answer() to change a script, hold()/release() to keep the next call of a
// command pending so that a test can order answers and events.

import { errorFrom, type PaperChosen, type Scheme, type Transport, type WindowOp } from './transport';

type Scripted = { ok?: unknown; bytes?: number[]; error?: string };

interface MockControl {
  // Each call with its time since navigation start (performance.now), in call order.
  calls: Array<{ cmd: string; args: unknown; at: number }>;
  emit(name: string, payload: unknown): void;
  answer(cmd: string, scripted: Scripted): void;
  hold(cmd: string): void;
  release(cmd: string, scripted?: Scripted): void;
  subscribed: string[];
}

declare global {
  interface Window {
    __TORVEL_MOCK__?: { answers?: Record<string, Scripted>; hold?: string[] };
    __torvelMock?: MockControl;
  }
}

export function mockRequested(): boolean {
  return typeof window.__TORVEL_MOCK__ === 'object' && window.__TORVEL_MOCK__ !== null;
}

function settle(cmd: string, s: Scripted | undefined): Promise<unknown> {
  if (!s) return Promise.reject(errorFrom(`no scripted answer for ${cmd}`));
  if (s.error !== undefined) return Promise.reject(errorFrom(s.error));
  if (s.bytes) return Promise.resolve(new Uint8Array(s.bytes).buffer);
  return Promise.resolve(structuredClone(s.ok ?? null));
}

export function createMockTransport(): Transport {
  // The shell's print paper and languages answer null unless a test scripts them.
  const answers: Record<string, Scripted> = {
    'shell:print_paper': { ok: null },
    'shell:set_languages': { ok: null },
    ...(window.__TORVEL_MOCK__?.answers ?? {}),
  };
  const listeners = new Map<string, Set<(name: string, payload: unknown) => void>>();
  const held = new Map<string, Array<(s: Scripted | undefined) => void>>();
  const holdNext = new Set<string>(window.__TORVEL_MOCK__?.hold ?? []);
  const control: MockControl = {
    calls: [],
    subscribed: [],
    emit(name, payload) {
      for (const deliver of listeners.get(name) ?? []) deliver(name, structuredClone(payload));
    },
    answer(cmd, scripted) {
      answers[cmd] = scripted;
    },
    hold(cmd) {
      holdNext.add(cmd);
    },
    release(cmd, scripted) {
      const waiting = held.get(cmd)?.shift();
      if (waiting) waiting(scripted ?? answers[cmd]);
    },
  };
  window.__torvelMock = control;

  const call = (cmd: string, args: unknown): Promise<unknown> => {
    control.calls.push({ cmd, args, at: performance.now() });
    if (holdNext.delete(cmd)) {
      return new Promise<Scripted | undefined>((resolve) => {
        const queue = held.get(cmd) ?? [];
        queue.push(resolve);
        held.set(cmd, queue);
      }).then((s) => settle(cmd, s));
    }
    return settle(cmd, answers[cmd]);
  };

  return {
    kind: 'mock',
    invoke: (cmd, args) => call(cmd, args),
    async subscribe(name, deliver) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      set.add(deliver);
      control.subscribed.push(name);
      return () => set!.delete(deliver);
    },
    schemeUrl: (scheme: Scheme, path: string) => `/s/${scheme}/${encodeURIComponent(path)}`,
    windowOp: (op: WindowOp) => call(`window:${op}`, {}),
    pickFolder: async (title) => ((await call('dialog:pick_folder', { title })) as string | null) ?? null,
    openUrl: async (url) => {
      await call('opener:open_url', { url });
    },
    printPaper: async (paper, orientation) => ((await call('shell:print_paper', { paper, orientation })) as PaperChosen | null) ?? null,
    setLanguages: async (languages) => {
      await call('shell:set_languages', { languages });
    },
  };
}
