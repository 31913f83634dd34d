// The table of media formats (library/formats/media_formats.txt), the same file the back end's
// build reads: the bundle carries its text, and the page takes from its rows the members of the
// options' formats group, the file types its check boxes offer, the group switches and the names
// of video files.

import table from '../../../library/formats/media_formats.txt';

export interface MediaFormat {
  extension: string;
  kind: 'photo' | 'video';
  key: string; // its own switch in the formats group
  group: string | null; // the group switch that must be on as well
  shown: number; // its place among the check boxes
}

// One row a line, columns apart by spaces, "-" for none; "#" starts a comment line.
function parseMediaFormats(text: string): MediaFormat[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '' && !line.startsWith('#'))
    .map((line) => {
      const [extension, kind, key, group, , , , , shown] = line.split(/\s+/);
      return { extension, kind: kind as MediaFormat['kind'], key, group: group === '-' ? null : group, shown: Number(shown) };
    });
}

export const mediaFormats: readonly MediaFormat[] = parseMediaFormats(table);

export type FormatKey = string;

// The members of the formats group in their order: the rows' switches, each group switch just
// before the switch of its first row.
export const formatKeys: readonly FormatKey[] = mediaFormats.flatMap((f, i) =>
  f.group !== null && mediaFormats.findIndex((g) => g.group === f.group) === i ? [f.group, f.key] : [f.key],
);

// Each group switch with the switches of its rows.
export const formatGroups: Readonly<Record<string, readonly FormatKey[]>> = Object.fromEntries(
  [...new Set(mediaFormats.flatMap((f) => (f.group === null ? [] : [f.group])))].map((g) => [
    g,
    mediaFormats.filter((f) => f.group === g).map((f) => f.key),
  ]),
);

export const groupKeys: ReadonlySet<FormatKey> = new Set(Object.keys(formatGroups));

// The check boxes of one kind: key and shown label, in the table's shown order.
const typesOf = (kind: MediaFormat['kind']): ReadonlyArray<[FormatKey, string]> =>
  mediaFormats
    .filter((f) => f.kind === kind)
    .sort((a, b) => a.shown - b.shown)
    .map((f): [FormatKey, string] => [f.key, `.${f.extension}`]);

export const pictureTypes = typesOf('photo');
export const videoTypes = typesOf('video');

// ".mp4" and the other video extensions with their dot.
export const videoSuffixes: readonly string[] = mediaFormats.filter((f) => f.kind === 'video').map((f) => `.${f.extension}`);
