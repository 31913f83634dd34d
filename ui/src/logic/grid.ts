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

const littleEndian = new Uint8Array(Uint16Array.of(1).buffer)[0] === 1;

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
  if (littleEndian) {
    // The records start on a multiple of 4, so on a little-endian machine their words read in
    // place, several times faster than through the view.
    const words = new Uint32Array(buffer, start, 3 * n);
    const floats = new Float32Array(buffer, start, 3 * n);
    for (let i = 0, at = 0; i < n; i++, at += 3) {
      ids[i] = words[at];
      aspects[i] = floats[at + 1];
      flags[i] = words[at + 2];
    }
  } else {
    for (let i = 0; i < n; i++) {
      const at = start + i * 12;
      ids[i] = view.getUint32(at, true);
      aspects[i] = view.getFloat32(at + 4, true);
      flags[i] = view.getUint32(at + 8, true);
    }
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

// The flags word of an item: each field's value, cut by its mask, sits at its shift. The back
// end writes the word with the same fields (library/catalog/grid_flags.h); the reply fixture
// tests/fixtures/grid-reply.bin, checked by both sides' tests, holds the two to one layout.
const gridFlagFields = {
  color: { shift: 0, mask: 0xffffff }, // 0xRRGGBB
  video: { shift: 24, mask: 1 },
  star: { shift: 25, mask: 1 },
  quarterTurns: { shift: 26, mask: 3 }, // of the user rotation
  edited: { shift: 28, mask: 1 }, // saved edits, photos only
  rating: { shift: 29, mask: 7 }, // 0..5
} as const;

type FlagField = (typeof gridFlagFields)[keyof typeof gridFlagFields];
const fieldOf = (f: number, { shift, mask }: FlagField) => (f >>> shift) & mask;
// `f` with the field set to `value` (cut by the mask), the other bits kept.
const withField = (f: number, { shift, mask }: FlagField, value: number) => ((f & ~(mask << shift)) | ((value & mask) << shift)) >>> 0;

export const flagColor = (f: number) => `#${fieldOf(f, gridFlagFields.color).toString(16).padStart(6, '0')}`;
export const flagVideo = (f: number) => fieldOf(f, gridFlagFields.video) === 1;
export const flagStarred = (f: number) => fieldOf(f, gridFlagFields.star) === 1;
export const flagRotation = (f: number) => fieldOf(f, gridFlagFields.quarterTurns) * 90;
export const flagEdited = (f: number) => fieldOf(f, gridFlagFields.edited) === 1;
export const flagRating = (f: number) => fieldOf(f, gridFlagFields.rating);

// A rating above 0 stars the item; 0 takes the star away.
export const starOf = (rating: number) => rating > 0;

// A new rating also sets the star as starOf says.
export function withRating(f: number, rating: number): number {
  return withField(withField(f, gridFlagFields.rating, rating), gridFlagFields.star, starOf(rating) ? 1 : 0);
}

export function withRotation(f: number, degrees: number): number {
  return withField(f, gridFlagFields.quarterTurns, Math.floor(degrees / 90));
}
