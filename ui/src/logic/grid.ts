// Decoding of the grid answer: a u32 LE length L, L bytes of UTF-8 JSON (the folder groups),
// zero padding to a multiple of 4, then one 12-byte record per item: id u32, aspect f32,
// flags u32, all little-endian.

export interface FolderGroup {
  id: number;
  name: string;
  count: number;
  taken_at: number | null;
}

export interface GridData {
  groups: FolderGroup[];
  ids: Uint32Array;
  aspects: Float32Array;
  flags: Uint32Array;
}

export function decodeGridReply(buffer: ArrayBuffer): GridData {
  const view = new DataView(buffer);
  if (buffer.byteLength < 4) throw new Error('grid answer too short');
  const length = view.getUint32(0, true);
  if (4 + length > buffer.byteLength) throw new Error('grid answer truncated');
  const groups = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length))) as FolderGroup[];
  const start = (4 + length + 3) & ~3;
  const n = Math.floor(Math.max(0, buffer.byteLength - start) / 12);
  const ids = new Uint32Array(n);
  const aspects = new Float32Array(n);
  const flags = new Uint32Array(n);
  for (let i = 0; i < n; i++) {
    const at = start + i * 12;
    ids[i] = view.getUint32(at, true);
    aspects[i] = view.getFloat32(at + 4, true);
    flags[i] = view.getUint32(at + 8, true);
  }
  return { groups, ids, aspects, flags };
}

// The inverse, for tests and fixtures.
export function encodeGridReply(groups: FolderGroup[], items: Array<[number, number, number]>): Uint8Array {
  const json = new TextEncoder().encode(JSON.stringify(groups));
  const start = (4 + json.length + 3) & ~3;
  const out = new Uint8Array(start + items.length * 12);
  const view = new DataView(out.buffer);
  view.setUint32(0, json.length, true);
  out.set(json, 4);
  items.forEach(([id, aspect, flags], i) => {
    view.setUint32(start + i * 12, id, true);
    view.setFloat32(start + i * 12 + 4, aspect, true);
    view.setUint32(start + i * 12 + 8, flags, true);
  });
  return out;
}
