// What every transport between the page and the program provides. The page never talks to a
// transport directly; it goes through bridge/index.ts, which picks one at boot.

export type Scheme = 'thumb' | 'face' | 'media' | 'print';

export interface PaperChosen {
  cancelled: boolean;
  width_cm?: number;
  height_cm?: number;
}

export type EventHandler = (payload: unknown) => void;

export type WindowOp = 'minimize' | 'toggle_maximize' | 'close' | 'is_maximized' | 'start_dragging' | 'internal_toggle_maximize';

export interface Transport {
  readonly kind: 'webkit' | 'http' | 'mock';
  // Resolves with the command's JSON answer, or an ArrayBuffer for the byte answers (grid);
  // rejects with an Error whose message is the back end's error text, shown as it is.
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // Starts delivering one event; the returned promise settles once the subscription is in
  // place, so events sent before that are missed.
  subscribe(name: string, deliver: (name: string, payload: unknown) => void): Promise<() => void>;
  // The address of a scheme resource; `path` is the scheme's path without a leading "/".
  schemeUrl(scheme: Scheme, path: string): string;
  windowOp(op: WindowOp): Promise<unknown>;
  pickFolder(title: string): Promise<string | null>;
  openUrl(url: string): Promise<void>;
  // The paper of the next print. The desktop window shows its print dialog on it and answers
  // whether it was cancelled or which paper was chosen (in cm, turned as chosen); the next print
  // prints as chosen there. A browser answers null: it takes the paper from the page's @page rule
  // and shows its dialog at the print itself.
  printPaper(paper: 'A4' | 'Letter', orientation: 'portrait' | 'landscape'): Promise<PaperChosen | null>;
  // The languages the web view formats its own widgets in, the preferred one first.
  setLanguages(languages: string[]): Promise<void>;
}

// Error texts cross every transport as plain text; keep them as the message.
export function errorFrom(value: unknown): Error {
  if (value instanceof Error) return value;
  return new Error(typeof value === 'string' ? value : JSON.stringify(value));
}
