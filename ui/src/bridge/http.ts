// The loopback HTTP shell's transport (torvel --dev-http, for browser tests and development).
// The shell prints the page address with ?t=TOKEN; every request carries that token in the
// header X-Torvel-Token (the event stream, which cannot send headers, in its query). Routes:
// POST /ipc/<cmd> (JSON body; 200 JSON or bytes, 400 with the error text), POST /shell/<op>,
// GET /events (server-sent events, one "message" per event: {"name", "payload"}) and
// GET /s/<scheme>/<path> for the four schemes, so scheme addresses stay same-origin.

import { errorFrom, type Scheme, type Transport, type WindowOp } from './transport';

export function createHttpTransport(token: string): Transport {
  const headers = { 'Content-Type': 'application/json', 'X-Torvel-Token': token };
  const listeners = new Map<string, Set<(name: string, payload: unknown) => void>>();
  let source: EventSource | null = null;
  let opened: Promise<void> | null = null;

  const post = async (path: string, body: unknown) => {
    const res = await fetch(path, { method: 'POST', headers, body: JSON.stringify(body ?? {}) });
    if (!res.ok) throw errorFrom(await res.text());
    const type = res.headers.get('Content-Type') ?? '';
    if (type.startsWith('application/octet-stream')) return res.arrayBuffer();
    const text = await res.text();
    return text === '' ? null : JSON.parse(text);
  };

  const connect = () => {
    if (opened) return opened;
    opened = new Promise<void>((resolve) => {
      source = new EventSource(`/events?t=${encodeURIComponent(token)}`);
      source.onopen = () => resolve();
      source.onmessage = (m) => {
        const { name, payload } = JSON.parse(m.data) as { name: string; payload: unknown };
        for (const deliver of listeners.get(name) ?? []) deliver(name, payload);
      };
    });
    return opened;
  };

  return {
    kind: 'http',
    invoke: (cmd, args) => post(`/ipc/${encodeURIComponent(cmd)}`, args),
    async subscribe(name, deliver) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      set.add(deliver);
      await connect();
      return () => set!.delete(deliver);
    },
    schemeUrl: (scheme: Scheme, path: string) => `/s/${scheme}/${encodeURIComponent(path)}`,
    windowOp: (op: WindowOp) => post(`/shell/${op}`, {}),
    pickFolder: async (title) => ((await post('/shell/pick_folder', { title })) as string | null) ?? null,
    openUrl: async (url) => {
      await post('/shell/open_url', { url });
    },
  };
}
