// The page's only road to the program: commands, events, scheme addresses, the main window's
// operations, the folder picker and the URL opener. The transport is chosen once at boot: the
// test mock when a test installed one, the desktop window's script messages when present,
// else the loopback HTTP shell.

import { createHttpTransport } from './http';
import { createMockTransport, mockRequested } from './mock';
import type { EventHandler, PaperChosen, Scheme, Transport, WindowOp } from './transport';
import { createWebkitTransport, webkitAvailable } from './webkit';

export type { PaperChosen, Scheme, WindowOp } from './transport';

let transport: Transport | null = null;

function pickTransport(): Transport {
  if (mockRequested()) return createMockTransport();
  if (webkitAvailable()) return createWebkitTransport();
  const token = new URLSearchParams(location.search).get('t') ?? sessionStorage.getItem('torvel-token') ?? '';
  sessionStorage.setItem('torvel-token', token);
  return createHttpTransport(token);
}

function current(): Transport {
  return (transport ??= pickTransport());
}

export function transportKind(): Transport['kind'] {
  return current().kind;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return current().invoke(cmd, args) as Promise<T>;
}

// Resolves with the function that ends the subscription once the subscription is in place.
export function listen<T = unknown>(name: string, handler: (payload: T) => void): Promise<() => void> {
  return current().subscribe(name, (_name, payload) => (handler as EventHandler)(payload));
}

// Scheme addresses: thumb "<id>", "e<id>", "p<id>", "s<id>"; face "<id>"; media "<id>";
// print "<id>". Queries (v, max, target...) are appended by the caller.
export function convertFileSrc(path: string, scheme: Scheme): string {
  return current().schemeUrl(scheme, path);
}

export function windowOp(op: WindowOp): Promise<unknown> {
  return current().windowOp(op);
}

export const minimize = () => windowOp('minimize');
export const toggleMaximize = () => windowOp('toggle_maximize');
export const closeWindow = () => windowOp('close');
export const isMaximized = async () => (await windowOp('is_maximized')) === true;
export const startDragging = () => windowOp('start_dragging');

export function pickFolder(title: string): Promise<string | null> {
  return current().pickFolder(title);
}

export function printPaper(paper: 'A4' | 'Letter', orientation: 'portrait' | 'landscape'): Promise<PaperChosen | null> {
  return current().printPaper(paper, orientation);
}

export function setLanguages(languages: string[]): Promise<void> {
  return current().setLanguages(languages);
}

// Only these schemes may leave the page; the shell checks the same list.
export function openUrl(url: string): Promise<void> {
  if (!/^(mailto:|tel:|https?:\/\/)/i.test(url)) return Promise.reject(new Error(`refused URL: ${url}`));
  return current().openUrl(url);
}
