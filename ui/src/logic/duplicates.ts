// The duplicate review's rows and selection: groups flattened into rows, the extra copies (every
// item but its group's keeper), the selection of extras in the order chosen, pages of rows, and
// the counts the confirmation shows. A keeper is never selectable, so an action never touches
// every copy of a group.

export interface DuplicateItem {
  id: number;
  filename: string;
  folder: string;
  path: string;
  kind: number;
  size: number;
  has_annotations: boolean;
}

export interface DuplicateGroup {
  keep_id: number;
  items: DuplicateItem[];
}

export interface DuplicateRow {
  groupIndex: number;
  itemIndex: number;
  item: DuplicateItem;
  keepId: number;
}

export function flattenGroups(groups: readonly DuplicateGroup[]): DuplicateRow[] {
  const rows: DuplicateRow[] = [];
  groups.forEach((g, groupIndex) => {
    g.items.forEach((item, itemIndex) => {
      rows.push({ groupIndex, itemIndex, item, keepId: g.keep_id });
    });
  });
  return rows;
}

export const collectExtras = (rows: readonly DuplicateRow[]) => rows.filter((r) => r.item.id !== r.keepId).map((r) => r.item.id);

export function toggleExtra(selection: readonly number[], id: number, checked: boolean, extras: ReadonlySet<number>): number[] {
  if (!extras.has(id)) return [...selection];
  if (checked) return selection.includes(id) ? [...selection] : [...selection, id];
  return selection.filter((x) => x !== id);
}

// A right click: nothing on the keeper; an already selected extra keeps the selection, another
// becomes the only one. `menu` says whether the action menu opens.
export function contextSelection(selection: readonly number[], id: number, keepId: number): { selection: number[]; menu: boolean } {
  if (id === keepId) return { selection: [...selection], menu: false };
  return { selection: selection.includes(id) ? [...selection] : [id], menu: true };
}

export function pageWindow(count: number, page: number, size: number) {
  const pages = Math.max(1, Math.ceil(count / size));
  const current = Math.min(Math.max(page, 0), pages - 1);
  const start = current * size;
  return { pages, page: current, start, end: Math.min(count, start + size) };
}

// The selection kept after new groups arrive: the given ids still extras, else every extra.
export function keptSelection(keep: readonly number[] | null, extras: readonly number[]): number[] {
  if (keep === null) return [...extras];
  const set = new Set(extras);
  return keep.filter((id) => set.has(id));
}

export function selectedGroupCount(selection: readonly number[], keeperOf: ReadonlyMap<number, number>): number {
  return new Set(selection.map((id) => keeperOf.get(id))).size;
}

// The action menu's place: inside the window, 8 px from its edges (the menu is 236 px wide).
export const menuPlace = (x: number, y: number, width: number, height: number) => ({
  x: Math.min(Math.max(x, 8), Math.max(8, width - 244)),
  y: Math.min(Math.max(y, 8), Math.max(8, height - 112)),
});
