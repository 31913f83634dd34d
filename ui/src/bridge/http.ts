// The loopback HTTP shell's transport (torvel --dev-http, for browser tests and development).
// The shell prints the page address with ?t=TOKEN; loading it sets a cookie that the page's own
// files and scheme images carry; every request made here also carries the token in the header
// X-Torvel-Token (the event stream, which cannot send headers, in its query). Routes:
// POST /ipc/<cmd> (JSON body, or raw bytes as application/octet-stream; 200 with JSON or
// application/octet-stream bytes, 400 with the error text), POST /shell/<op> (JSON body; the
// same answers), GET /events (server-sent events: "event:" the event's name, "data:" its JSON
// payload) and GET /s/<scheme>/<path> for the four schemes, so scheme addresses stay same-origin.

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
    });
    return opened;
  };

  return {
    kind: 'http',
    invoke: (cmd, args) => post(`/ipc/${encodeURIComponent(cmd)}`, args),
    async subscribe(name, deliver) {
      let set = listeners.get(name);
      const first = !set;
      if (!set) listeners.set(name, (set = new Set()));
      set.add(deliver);
      const ready = connect();
      if (first) {
        source!.addEventListener(name, (m) => {
          const payload = JSON.parse((m as MessageEvent<string>).data) as unknown;
          for (const each of listeners.get(name) ?? []) each(name, payload);
        });
      }
      await ready;
      return () => set!.delete(deliver);
    },
    schemeUrl: (scheme: Scheme, path: string) => `/s/${scheme}/${encodeURIComponent(path)}`,
    windowOp: (op: WindowOp) => post(`/shell/${op}`, {}),
    pickFolder: async (title) => ((await post('/shell/pick_folder', { title })) as string | null) ?? null,
    openUrl: async (url) => {
      await post('/shell/open_url', { url });
    },
    // The browser prints on the page's @page rule and keeps its own languages.
    printPaper: async () => null,
    setLanguages: async () => {},
  };
}
