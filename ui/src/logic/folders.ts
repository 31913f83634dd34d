// The rows of the side panel's folder list: a year divider before the first folder and before
// every folder whose year differs from the one above it, then the folder itself. Every row has
// a fixed height, so the offsets are worked out once per folder list and the list mounts only
// the rows near the panel's visible part.

export const FOLDER_ROW = 24;
// The divider's top margin is part of its row, so that rows sit edge to edge.
export const YEAR_ROW = 26;

export interface FolderRows {
  // top[r] is the offset of row r within the list; top[count] is the list's height.
  top: Float64Array;
  // The group index of a folder row; -(d + 1) for the row of divider d.
  row: Int32Array;
  // The row of each group's folder entry.
  groupRow: Int32Array;
  dividers: string[];
  count: number;
}

// `label` gets the UTC year of a date, or null for a folder without one; it is called once per
// distinct year, which keeps a list of 10,000 folders from formatting 10,000 texts.
export function folderRows(groups: ReadonlyArray<{ taken_at: number | null }>, label: (year: number | null) => string): FolderRows {
  const top: number[] = [0];
  const row: number[] = [];
  const groupRow = new Int32Array(groups.length);
  const dividers: string[] = [];
  const labels = new Map<number | null, string>();
  let previous: string | undefined;
  let y = 0;
  groups.forEach((g, k) => {
    const year = g.taken_at === null ? null : new Date(g.taken_at).getUTCFullYear();
    let text = labels.get(year);
    if (text === undefined) {
      text = label(year);
      labels.set(year, text);
    }
    if (text !== previous) {
      dividers.push(text);
      row.push(-dividers.length);
      y += YEAR_ROW;
      top.push(y);
    }
    previous = text;
    groupRow[k] = row.length;
    row.push(k);
    y += FOLDER_ROW;
    top.push(y);
  });
  return { top: Float64Array.from(top), row: Int32Array.from(row), groupRow, dividers, count: row.length };
}

// The first row whose bottom edge is below `offset`.
function rowAt(rows: FolderRows, offset: number): number {
  let lo = 0;
  let hi = rows.count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rows.top[mid + 1] <= offset) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The rows [first, end) that meet the band [from, to) of the list.
export function rowsInBand(rows: FolderRows, from: number, to: number): [number, number] {
  if (to <= from) return [0, 0];
  const first = rowAt(rows, from);
  let end = first;
  while (end < rows.count && rows.top[end] < to) end++;
  return [first, end];
}

// The scroll offset that brings group k's entry into a view of `height` at `scrollTop`, moving
// as little as possible (the nearest alignment); `listTop` is the list's offset in the scroller,
// which may fall between pixels (content above it of a fractional height): a scroll offset is a
// whole pixel, rounded so that the entry lies inside the view.
export function keepInView(rows: FolderRows, k: number, scrollTop: number, height: number, listTop: number): number {
  if (k < 0 || k >= rows.groupRow.length) return scrollTop;
  const r = rows.groupRow[k];
  const top = listTop + rows.top[r];
  const bottom = listTop + rows.top[r + 1];
  if (top < scrollTop || bottom - top > height) return Math.floor(top);
  if (bottom > scrollTop + height) return Math.ceil(bottom - height);
  return scrollTop;
}
