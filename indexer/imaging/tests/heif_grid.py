#!/usr/bin/env python3
"""Writes a HEIC whose primary image is a grid of HEVC tiles, as phones write their photos.

heif-enc writes one image a file, so each tile is encoded on its own (side by side) and the
grid is assembled here: the tiles become hidden `hvc1` items, the primary item is a `grid`
whose description (rows, columns, output size) lies in `idat`, `iref` joins the grid to its
tiles (`dimg`) and the thumbnail to the grid (`thmb`), `ipma` gives each item its properties and
`iloc` says where every item's bytes lie. Used by the tests and the benchmarks alike.

    heif_grid.py SOURCE.ppm OUT.heic [--tile 512] [--quality 60] [--thumbnail 320]
                 [--rotate 0-3] [--mirror 0|1] [--tile-size INDEX:WxH] [--jobs N]

SOURCE is a binary PPM (P6, 8 bits). Tiles at the right and bottom edges are padded by
repeating the last column and row; the grid's output size crops them back. --rotate adds an
`irot` of that many quarter turns anticlockwise to the grid, --mirror an `imir` of that axis
after it (both on the thumbnail too). --tile-size encodes tile INDEX at
another size than the rest, which makes the file disagree with its own grid description.
"""

import argparse
import concurrent.futures
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def read_ppm(path):
    with open(path, 'rb') as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            while data[pos:pos + 1] not in (b'\n', b''):
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b'P6' or int(fields[3]) != 255:
        sys.exit(f'{path}: not an 8-bit binary PPM')
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + width * height * 3]
    if len(pixels) != width * height * 3:
        sys.exit(f'{path}: short pixel data')
    return width, height, pixels


def crop(width, height, pixels, x, y, w, h):
    """The w x h picture at (x, y), edges repeated where it runs past the source."""
    rows = []
    for row in range(h):
        sy = min(y + row, height - 1)
        line = pixels[(sy * width + x) * 3:(sy * width + min(x + w, width)) * 3]
        short = w - len(line) // 3
        if short > 0:
            line += line[-3:] * short
        rows.append(line)
    return rows


def sample(width, height, pixels, w, h):
    """The source shrunk to w x h by taking the nearest pixel (good enough for a thumbnail)."""
    rows = []
    for row in range(h):
        sy = min(height - 1, (2 * row + 1) * height // (2 * h))
        line = bytearray()
        for col in range(w):
            sx = min(width - 1, (2 * col + 1) * width // (2 * w))
            line += pixels[(sy * width + sx) * 3:(sy * width + sx) * 3 + 3]
        rows.append(bytes(line))
    return rows


def write_png(path, rows):
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

    w, h = len(rows[0]) // 3, len(rows)
    raw = b''.join(b'\0' + r for r in rows)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw, 1)) + chunk(b'IEND', b''))


# Reading heif-enc's one-image files.

def boxes(data, start, end):
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack_from('>I4s', data, pos)
        header = 8
        if size == 1:
            size = struct.unpack_from('>Q', data, pos + 8)[0]
            header = 16
        elif size == 0:
            size = end - pos
        yield kind, pos + header, pos + size
        pos += size


def child(data, start, end, kind):
    for k, s, e in boxes(data, start, end):
        if k == kind:
            return s, e
    raise ValueError(f'no {kind.decode()} box')


def uint(data, pos, n):
    return int.from_bytes(data[pos:pos + n], 'big') if n else 0


def primary_image(path):
    """The primary item of a heif-enc file: its properties (whole boxes) and its coded bytes."""
    with open(path, 'rb') as f:
        data = f.read()
    ms, me = child(data, 0, len(data), b'meta')
    ms += 4
    ps, _ = child(data, ms, me, b'pitm')
    primary = uint(data, ps + 4, 2 if data[ps] == 0 else 4)

    ls, _ = child(data, ms, me, b'iloc')
    version = data[ls]
    offset_size, length_size = data[ls + 4] >> 4, data[ls + 4] & 15
    base_size, index_size = data[ls + 5] >> 4, (data[ls + 5] & 15) if version >= 1 else 0
    pos = ls + 6
    count = uint(data, pos, 2 if version < 2 else 4)
    pos += 2 if version < 2 else 4
    coded = None
    for _ in range(count):
        item = uint(data, pos, 2 if version < 2 else 4)
        pos += 2 if version < 2 else 4
        method = 0
        if version >= 1:
            method = uint(data, pos, 2) & 15
            pos += 2
        pos += 2
        base = uint(data, pos, base_size)
        pos += base_size
        extents = uint(data, pos, 2)
        pos += 2
        parts = []
        for _ in range(extents):
            pos += index_size
            offset = uint(data, pos, offset_size)
            pos += offset_size
            length = uint(data, pos, length_size)
            pos += length_size
            parts.append((base + offset, length))
        if item == primary:
            if method == 1:
                ds, _ = child(data, ms, me, b'idat')
                coded = b''.join(data[ds + o:ds + o + n] for o, n in parts)
            elif method == 0:
                coded = b''.join(data[o:o + n] for o, n in parts)
            else:
                raise ValueError('coded data neither in the file nor in idat')

    rs, re_ = child(data, ms, me, b'iprp')
    cs, ce = child(data, rs, re_, b'ipco')
    properties = [data[s - 8:e] for _, s, e in boxes(data, cs, ce)]
    ma, _ = child(data, rs, re_, b'ipma')
    version, flags = data[ma], uint(data, ma + 1, 3)
    pos = ma + 4
    entries = uint(data, pos, 4)
    pos += 4
    mine = []
    for _ in range(entries):
        item = uint(data, pos, 2 if version < 1 else 4)
        pos += 2 if version < 1 else 4
        n = data[pos]
        pos += 1
        for _ in range(n):
            wide = flags & 1
            value = uint(data, pos, 2 if wide else 1)
            pos += 2 if wide else 1
            essential = bool(value >> (15 if wide else 7))
            index = value & (0x7FFF if wide else 0x7F)
            if item == primary:
                mine.append((properties[index - 1], essential))
    if coded is None or not any(p[4:8] == b'hvcC' for p, _ in mine):
        raise ValueError(f'{path}: heif-enc wrote no single HEVC image (a picture under 64 pixels?)')
    return mine, coded


def encode(rows, scratch, name, quality):
    png = os.path.join(scratch, name + '.png')
    out = os.path.join(scratch, name + '.heic')
    write_png(png, rows)
    run = subprocess.run(['heif-enc', '-q', str(quality), '-o', out, png], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f'heif-enc failed: {run.stderr}')
    return primary_image(out)


# Writing the grid file.

def box(kind, body):
    return struct.pack('>I4s', 8 + len(body), kind) + body


def full_box(kind, version, flags, body):
    return box(kind, struct.pack('>I', (version << 24) | flags) + body)


def ispe(w, h):
    return full_box(b'ispe', 0, 0, struct.pack('>II', w, h))


def assemble(width, height, columns, rows_count, tiles, thumb, rotate, mirror):
    grid_id, first_tile = 1, 2
    thumb_id = first_tile + len(tiles) if thumb else None

    # The property table, each distinct box once; items refer to them by their 1-based place.
    table = []

    def place(prop):
        if prop not in table:
            table.append(prop)
        return table.index(prop) + 1

    def kind(prop):
        return prop[4:8]

    associations = {}
    for i, (props, _) in enumerate(tiles):
        associations[first_tile + i] = [(place(p), e) for p, e in props]
    # The grid takes the tiles' colour and pixel information, an ispe of its own size and the turn.
    grid_props = [(place(ispe(width, height)), False)]
    for p, e in tiles[0][0]:
        if kind(p) in (b'colr', b'pixi'):
            grid_props.append((place(p), e))
    turns = []
    if rotate:
        turns.append((place(box(b'irot', bytes([rotate & 3]))), True))
    if mirror is not None:
        turns.append((place(box(b'imir', bytes([mirror & 1]))), True))
    associations[grid_id] = grid_props + turns
    if thumb:
        associations[thumb_id] = [(place(p), e) for p, e in thumb[0]] + turns

    ipco = box(b'ipco', b''.join(table))
    ipma_body = struct.pack('>I', len(associations))
    for item in sorted(associations):
        entry = associations[item]
        ipma_body += struct.pack('>HB', item, len(entry))
        ipma_body += b''.join(bytes([(0x80 if e else 0) | index]) for index, e in entry)
    ipma = full_box(b'ipma', 0, 0, ipma_body)
    iprp = box(b'iprp', ipco + ipma)

    def infe(item, item_type, hidden):
        return full_box(b'infe', 2, 1 if hidden else 0, struct.pack('>HH4s', item, 0, item_type) + b'\0')

    entries = [infe(grid_id, b'grid', False)]
    entries += [infe(first_tile + i, b'hvc1', True) for i in range(len(tiles))]
    if thumb:
        entries.append(infe(thumb_id, b'hvc1', False))
    iinf = full_box(b'iinf', 0, 0, struct.pack('>H', len(entries)) + b''.join(entries))

    dimg = box(b'dimg', struct.pack('>HH', grid_id, len(tiles)) +
               b''.join(struct.pack('>H', first_tile + i) for i in range(len(tiles))))
    refs = dimg
    if thumb:
        refs += box(b'thmb', struct.pack('>HHH', thumb_id, 1, grid_id))
    iref = full_box(b'iref', 0, 0, refs)

    wide = width > 0xFFFF or height > 0xFFFF
    description = struct.pack('>BBBB', 0, 1 if wide else 0, rows_count - 1, columns - 1)
    description += struct.pack('>II' if wide else '>HH', width, height)
    idat = box(b'idat', description)

    coded = [c for _, c in tiles] + ([thumb[1]] if thumb else [])
    hdlr = full_box(b'hdlr', 0, 0, struct.pack('>I4sIII', 0, b'pict', 0, 0, 0) + b'\0')
    pitm = full_box(b'pitm', 0, 0, struct.pack('>H', grid_id))
    ftyp = box(b'ftyp', b'heic' + struct.pack('>I', 0) + b'mif1heic')

    def iloc(mdat_data_start):
        body = bytes([0x44, 0x00]) + struct.pack('>H', 1 + len(coded))
        body += struct.pack('>HHHHII', grid_id, 1, 0, 1, 0, len(description))
        offset = mdat_data_start
        for i, c in enumerate(coded):
            body += struct.pack('>HHHHII', first_tile + i, 0, 0, 1, offset, len(c))
            offset += len(c)
        return full_box(b'iloc', 1, 0, body)

    def meta(mdat_data_start):
        return full_box(b'meta', 0, 0, hdlr + pitm + iloc(mdat_data_start) + iinf + iref + iprp + idat)

    # iloc's fields have a fixed width, so the meta box has the same size whatever it says.
    start = len(ftyp) + len(meta(0)) + 8
    mdat = box(b'mdat', b''.join(coded))
    return ftyp + meta(start) + mdat


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('source')
    parser.add_argument('output')
    parser.add_argument('--tile', type=int, default=512)
    parser.add_argument('--quality', type=int, default=60)
    parser.add_argument('--thumbnail', type=int, default=0, help='long edge of the embedded thumbnail; 0: none')
    parser.add_argument('--rotate', type=int, default=0)
    parser.add_argument('--mirror', type=int, default=None)
    parser.add_argument('--tile-size', default=None, help='INDEX:WxH, one tile at another size')
    parser.add_argument('--jobs', type=int, default=os.cpu_count() or 1)
    args = parser.parse_args()

    width, height, pixels = read_ppm(args.source)
    t = args.tile
    columns, rows_count = -(-width // t), -(-height // t)
    odd = None
    if args.tile_size:
        index, size = args.tile_size.split(':')
        w, h = size.split('x')
        odd = (int(index), int(w), int(h))

    with tempfile.TemporaryDirectory(prefix='heif-grid-') as scratch:
        jobs = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            for r in range(rows_count):
                for c in range(columns):
                    i = r * columns + c
                    w = h = t
                    if odd and odd[0] == i:
                        w, h = odd[1], odd[2]
                    rows = crop(width, height, pixels, c * t, r * t, w, h)
                    jobs.append(pool.submit(encode, rows, scratch, f'tile{i}', args.quality))
            thumb_job = None
            if args.thumbnail:
                scale = args.thumbnail / max(width, height)
                tw, th = max(1, round(width * scale)), max(1, round(height * scale))
                thumb_job = pool.submit(encode, sample(width, height, pixels, tw, th), scratch, 'thumb', args.quality)
            tiles = [j.result() for j in jobs]
            thumb = thumb_job.result() if thumb_job else None
    data = assemble(width, height, columns, rows_count, tiles, thumb, args.rotate, args.mirror)
    temp = f'{args.output}.{os.getpid()}.part'
    with open(temp, 'wb') as f:
        f.write(data)
    os.replace(temp, args.output)


if __name__ == '__main__':
    main()
