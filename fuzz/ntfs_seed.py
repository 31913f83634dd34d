#!/usr/bin/env python3
"""Turns an NTFS image into the sparse input of fuzz_ntfs_volume: its size in sectors, then pieces
of sectors that are not all zeros. The data of the metadata files the reader never reads ($LogFile,
$AttrDef, $Bitmap, $Boot past its first sector, $BadClus, $Secure, $UpCase) is left out, so that a
test image of megabytes becomes a seed of some kilobytes.

    fuzz/ntfs_seed.py IMAGE SEED
"""
import struct
import sys

SKIPPED_RECORDS = (2, 4, 6, 7, 8, 9, 10)


def fixed_record(image, offset, size):
    r = bytearray(image[offset:offset + size])
    usa, count = struct.unpack_from("<HH", r, 4)
    for i in range(1, count):
        end = i * 512 - 2
        r[end:end + 2] = r[usa + 2 * i:usa + 2 * i + 2]
    return r


def data_runs(record):
    """The (first cluster, count) runs of the record's unnamed non-resident $DATA."""
    at = struct.unpack_from("<H", record, 20)[0]
    while at + 8 <= len(record):
        kind, length = struct.unpack_from("<II", record, at)
        if kind == 0xFFFFFFFF or length == 0:
            return []
        if kind == 0x80 and record[at + 8] == 1 and record[at + 9] == 0:
            p = at + struct.unpack_from("<H", record, at + 32)[0]
            runs, lcn = [], 0
            while record[p] != 0:
                lsize, osize = record[p] & 15, record[p] >> 4
                count = int.from_bytes(record[p + 1:p + 1 + lsize], "little")
                if osize:
                    lcn += int.from_bytes(record[p + 1 + lsize:p + 1 + lsize + osize], "little", signed=True)
                    runs.append((lcn, count))
                p += 1 + lsize + osize
            return runs
        at += length
    return []


def main():
    image = open(sys.argv[1], "rb").read()
    sector = struct.unpack_from("<H", image, 11)[0]
    cluster = sector * image[13]
    mft = struct.unpack_from("<Q", image, 0x30)[0] * cluster
    raw = struct.unpack_from("<b", image, 0x40)[0]
    record_size = 1 << -raw if raw < 0 else raw * cluster
    skipped = set()
    for number in SKIPPED_RECORDS:
        for lcn, count in data_runs(fixed_record(image, mft + number * record_size, record_size)):
            first = lcn * cluster // 512
            skipped.update(range(first + (1 if number == 7 else 0), first + count * cluster // 512))
    sectors = len(image) // 512
    kept = [s for s in range(sectors) if s not in skipped and any(image[s * 512:s * 512 + 512])]
    out = bytearray(struct.pack("<I", sectors))
    i = 0
    while i < len(kept):
        j = i
        while j + 1 < len(kept) and kept[j + 1] == kept[j] + 1 and j + 1 - i < 0xFFFF:
            j += 1
        out += struct.pack("<IH", kept[i], j - i + 1) + image[kept[i] * 512:(kept[j] + 1) * 512]
        i = j + 1
    open(sys.argv[2], "wb").write(out)


if __name__ == "__main__":
    main()
