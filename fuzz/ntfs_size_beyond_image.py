#!/usr/bin/env python3
"""Makes an image made by mkntfs state more than it holds: its boot sector states 2^48 sectors, and
each $MFT stream TYPE (0x80 $DATA, 0xB0 $BITMAP) is stretched to SIZE bytes by a sparse run after
its stored ones. The seeds size_beyond_image_* of fuzz_ntfs_volume were made of a 32 MiB image:

    truncate -s 32M v.img && mkntfs -F -f -Q -q v.img
    fuzz/ntfs_size_beyond_image.py v.img 0xB0 68719476736            # a bitmap of 64 GiB
    fuzz/ntfs_size_beyond_image.py v.img 0x80 2199023255552 0xB0 268435456   # 2^31 records
    fuzz/ntfs_seed.py v.img SEED
"""
import struct, sys

img = bytearray(open(sys.argv[1], "rb").read())
sector = struct.unpack_from("<H", img, 11)[0]
cluster = sector * img[13]
mft = struct.unpack_from("<Q", img, 0x30)[0] * cluster
R = 1024
rec = bytearray(img[mft:mft + R])
usa, count = struct.unpack_from("<HH", rec, 4)
for i in range(1, count):
    rec[i * 512 - 2:i * 512] = rec[usa + 2 * i:usa + 2 * i + 2]

def find(r, t):
    at = struct.unpack_from("<H", r, 20)[0]
    while True:
        k, l = struct.unpack_from("<II", r, at)
        if k == t or k == 0xFFFFFFFF:
            return at
        at += l

def runs_of(r, at):
    p = at + struct.unpack_from("<H", r, at + 32)[0]
    out, lcn = [], 0
    while r[p]:
        ls, os_ = r[p] & 15, r[p] >> 4
        n = int.from_bytes(r[p + 1:p + 1 + ls], "little")
        if os_:
            lcn += int.from_bytes(r[p + 1 + ls:p + 1 + ls + os_], "little", signed=True)
            out.append((lcn, n))
        else:
            out.append((None, n))
        p += 1 + ls + os_
    return out

def encode(runs):
    out, lcn = bytearray(), 0
    for l, n in runs:
        lb = n.to_bytes((n.bit_length() + 7) // 8, "little")
        ob = b""
        if l is not None:
            d = l - lcn
            lcn = l
            size = 1
            while not (-(1 << (8 * size - 1)) <= d < (1 << (8 * size - 1))):
                size += 1
            ob = d.to_bytes(size, "little", signed=True)
        out += bytes([len(lb) | (len(ob) << 4)]) + lb + ob
    return out + b"\0"

args = sys.argv[2:]
for t, size in zip(args[0::2], args[1::2]):
    t, size = int(t, 0), int(size, 0)
    at = find(rec, t)
    old = struct.unpack_from("<I", rec, at + 4)[0]
    mp = struct.unpack_from("<H", rec, at + 32)[0]
    runs = runs_of(rec, at)
    have = sum(n for _, n in runs)
    runs.append((None, size // cluster - have))
    a = bytearray(rec[at:at + mp]) + encode(runs)
    a += b"\0" * (-len(a) % 8)
    struct.pack_into("<I", a, 4, len(a))
    struct.pack_into("<q", a, 24, size // cluster - 1)
    struct.pack_into("<QQQ", a, 40, size, size, size)
    used = struct.unpack_from("<I", rec, 24)[0]
    new = rec[:at] + a + rec[at + old:used]
    struct.pack_into("<I", new, 24, len(new))
    rec = new + b"\0" * (R - len(new))
struct.pack_into("<Q", img, 0x28, 1 << 48)
usn = rec[usa:usa + 2]
for i in range(1, count):
    rec[usa + 2 * i:usa + 2 * i + 2] = rec[i * 512 - 2:i * 512]
    rec[i * 512 - 2:i * 512] = usn
img[mft:mft + R] = rec
open(sys.argv[1], "wb").write(img)
