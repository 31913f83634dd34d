// The desktop window's transport: WebKitGTK script messages with replies. Every call is one
// message to the handler "torvel": {kind: "invoke", cmd, args}, {kind: "op", op, args}. The
// reply is the answer (JSON, or an ArrayBuffer for byte answers); an error reply carries the
// back end's text. Events arrive through window.__torvel.dispatch(name, payload), which the
// shell evaluates in every window; custom schemes are addressed as scheme://localhost/path,
// except media when the shell has given the page window.__torvelMediaBase: WebKitGTK's media
// player takes no custom scheme, so the shell serves media on a loopback address as well.
//
// WebKit carries a reply to the page as plain data only (an ArrayBuffer arrives as an empty
// object), so the shell sends every successful reply wrapped, {value: VALUE} or {bytes: BASE64}.
// installReplyUnwrapping undoes that for every caller of the handler; the page build makes a
// script of it alone (bridge-reply.js), which the shell runs at the start of every page, before
// any script of the page or of a test can call the bridge.

import { errorFrom, type PaperChosen, type Scheme, type Transport, type WindowOp } from './transport';

interface ReplyHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ReplyHandler> };
    __torvel?: { dispatch(name: string, payload: unknown): void };
    __torvelMediaBase?: string;
  }
}

interface WrappedReply {
  value?: unknown;
  bytes?: unknown;
}

function bytesOf(base64: string): ArrayBuffer {
  const withBase64 = Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array };
  if (withBase64.fromBase64) return withBase64.fromBase64(base64).buffer as ArrayBuffer;
  const binary = atob(base64);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) out[i] = binary.charCodeAt(i);
  return out.buffer;
}

// The answer a wrapped reply carries: the JSON value itself, or an ArrayBuffer of the bytes.
export function unwrapReply(reply: WrappedReply): unknown {
  return typeof reply.bytes === 'string' ? bytesOf(reply.bytes) : reply.value;
}

// Replaces postMessage of the handler "torvel" for good (the property can be neither written nor
// redefined afterwards), so that every promise it returns settles with the unwrapped answer.
export function installReplyUnwrapping(): void {
  const handler = window.webkit?.messageHandlers?.torvel;
  if (!handler) return;
  const proto = Object.getPrototypeOf(handler) as ReplyHandler;
  const post = proto.postMessage;
  Object.defineProperty(proto, 'postMessage', {
    configurable: false,
    writable: false,
    value(this: ReplyHandler, message: unknown) {
      return post.call(this, message).then((reply) => unwrapReply(reply as WrappedReply));
    },
  });
}

export function webkitAvailable(): boolean {
  return typeof window.webkit?.messageHandlers?.torvel?.postMessage === 'function';
}

export function createWebkitTransport(): Transport {
  const handler = window.webkit!.messageHandlers!.torvel;
  const listeners = new Map<string, Set<(name: string, payload: unknown) => void>>();
  window.__torvel = {
    dispatch(name, payload) {
      for (const deliver of listeners.get(name) ?? []) deliver(name, payload);
    },
  };
  const post = async (message: Record<string, unknown>) => {
    try {
      return await handler.postMessage(message);
    } catch (e) {
      throw errorFrom(e instanceof Error ? e.message : e);
    }
  };
  return {
    kind: 'webkit',
    invoke: (cmd, args) => post({ kind: 'invoke', cmd, args }),
    async subscribe(name, deliver) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      set.add(deliver);
      return () => set!.delete(deliver);
    },
    schemeUrl: (scheme: Scheme, path: string) => {
      const base = scheme === 'media' ? window.__torvelMediaBase : undefined;
      return base ? `${base}/media/${encodeURIComponent(path)}` : `${scheme}://localhost/${encodeURIComponent(path)}`;
    },
    windowOp: (op: WindowOp) => post({ kind: 'op', op, args: {} }),
    pickFolder: async (title) => ((await post({ kind: 'op', op: 'pick_folder', args: { title } })) as string | null) ?? null,
    openUrl: async (url) => {
      await post({ kind: 'op', op: 'open_url', args: { url } });
    },
    printPaper: async (paper, orientation) => ((await post({ kind: 'op', op: 'print_paper', args: { paper, orientation } })) as PaperChosen | null) ?? null,
    setLanguages: async (languages) => {
      await post({ kind: 'op', op: 'set_languages', args: { languages } });
    },
  };
}
