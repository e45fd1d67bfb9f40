#!/usr/bin/env python3
"""Writes a FAT32 image holding FILES empty files in folders of 1000, by laying out the boot
sector, the FATs and the directory clusters directly (mkfs + mcopy take hours for a million
files). Usage: make_fat32_many.py IMAGE FILES"""
import struct
import sys

path, files = sys.argv[1], int(sys.argv[2])
PER = 1000
BPS, SPC, RESERVED, NFATS = 512, 1, 32, 2
CLUSTER = BPS * SPC
ENTRY = 32

folders = (files + PER - 1) // PER
# Directory sizes in clusters: the root holds the folders; each folder ".", ".." and its files.
root_clusters = max(1, (folders * ENTRY + CLUSTER - 1) // CLUSTER)
sizes = []
for d in range(folders):
    n = min(PER, files - d * PER)
    sizes.append(max(1, ((n + 2) * ENTRY + CLUSTER - 1) // CLUSTER))
used = root_clusters + sum(sizes)
clusters = max(70000, used + 1024)  # FAT32 needs at least 65525 clusters
fat_sectors = ((clusters + 2) * 4 + BPS - 1) // BPS
data_start = RESERVED + NFATS * fat_sectors
total_sectors = data_start + clusters * SPC

boot = bytearray(512)
boot[0:3] = b"\xEB\x58\x90"
boot[3:11] = b"MSWIN4.1"
struct.pack_into("<HBHBHHBHHHII", boot, 11, BPS, SPC, RESERVED, NFATS, 0, 0, 0xF8, 0, 63, 255, 0,
                 total_sectors)
struct.pack_into("<IHHIHH", boot, 36, fat_sectors, 0, 0, 2, 1, 6)
boot[64] = 0x80
boot[66] = 0x29
struct.pack_into("<I", boot, 67, 0x12345678)
boot[71:82] = b"NO NAME    "
boot[82:90] = b"FAT32   "
boot[510:512] = b"\x55\xAA"
fsinfo = bytearray(512)
struct.pack_into("<I", fsinfo, 0, 0x41615252)
struct.pack_into("<III", fsinfo, 484, 0x61417272, clusters - used, 2 + used)
struct.pack_into("<I", fsinfo, 508, 0xAA550000)

fat = bytearray((clusters + 2) * 4)
struct.pack_into("<II", fat, 0, 0x0FFFFFF8, 0x0FFFFFFF)


def chain(first, count):
    for c in range(first, first + count - 1):
        struct.pack_into("<I", fat, c * 4, c + 1)
    struct.pack_into("<I", fat, (first + count - 1) * 4, 0x0FFFFFFF)


DATE, TIME = ((2024 - 1980) << 9) | (5 << 5) | 17, (12 << 11) | (30 << 5)


def entry(name83, attr, cluster, size):
    return struct.pack("<11sBBBHHHHHHHI", name83, attr, 0, 0, TIME, DATE, DATE, cluster >> 16,
                       TIME, DATE, cluster & 0xFFFF, size)


with open(path, "wb") as out:
    out.truncate(total_sectors * BPS)
    out.seek(0)
    out.write(boot)
    out.write(fsinfo)
    out.seek(6 * BPS)
    out.write(boot)
    out.write(fsinfo)

    chain(2, root_clusters)
    root = bytearray()
    next_cluster = 2 + root_clusters
    for d in range(folders):
        first = next_cluster
        next_cluster += sizes[d]
        chain(first, sizes[d])
        root += entry(b"DIR%05d   " % d, 0x10, first, 0)
        body = bytearray(entry(b".          ", 0x10, first, 0) + entry(b"..         ", 0x10, 0, 0))
        n = min(PER, files - d * PER)
        for f in range(n):
            body += entry(b"F%07dTXT" % (d * PER + f), 0x20, 0, 0)
        out.seek((data_start + (first - 2) * SPC) * BPS)
        out.write(body)
    out.seek(data_start * BPS)
    out.write(root)
    for k in range(NFATS):
        out.seek((RESERVED + k * fat_sectors) * BPS)
        out.write(fat)
