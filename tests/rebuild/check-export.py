#!/usr/bin/env python3
"""Checks an export of belkor-scan against a fixture manifest.

    check-export.py MANIFEST EXPORT-DIR [--rebuilt] [--full-paths | --paths-below-top]

Every file of the manifest must be in the export with its name and its bytes (POSIX cksum); with
--rebuilt it must be in a rebuilt partition ("N_Deleted partition M"); with --full-paths the exported path must end
with the file's whole path, so that every folder on the way kept its name; with --paths-below-top, with
its path below the top folder (whose name only the overwritten root held). Prints what it found."""
import os
import sys
import zlib

def cksum(data):
    # POSIX cksum: CRC-32 (polynomial 0x04C11DB7, MSB first) over the data and then its length.
    crc = 0
    table = cksum.table
    for b in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ table[(crc >> 24) ^ b]
    n = len(data)
    while n:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ table[(crc >> 24) ^ (n & 0xFF)]
        n >>= 8
    return (~crc) & 0xFFFFFFFF

def make_table():
    t = []
    for i in range(256):
        c = i << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) if c & 0x80000000 else (c << 1)
        t.append(c & 0xFFFFFFFF)
    return t
cksum.table = make_table()

manifest, root = sys.argv[1], sys.argv[2]
rebuilt_only = '--rebuilt' in sys.argv
full_paths = '--full-paths' in sys.argv
below_top = '--paths-below-top' in sys.argv

by_name = {}
for base, _, files in os.walk(root):
    rel = os.path.relpath(base, root)
    if rebuilt_only and "_Deleted partition " not in rel.split(os.sep)[0]:
        continue
    for f in files:
        by_name.setdefault(f.lower(), []).append(os.path.join(base, f))

missing, wrong_path, total = [], [], 0
sums = {}
for line in open(manifest, encoding='utf-8'):
    kind, size, ck, path = line.rstrip('\n').split('\t')
    if kind != 'file':
        continue
    total += 1
    name = path.split('/')[-1].lower()
    found = False
    path_ok = False
    for candidate in by_name.get(name, []):
        if os.path.getsize(candidate) != int(size):
            continue
        if candidate not in sums:
            sums[candidate] = cksum(open(candidate, 'rb').read())
        if sums[candidate] != int(ck):
            continue
        found = True
        wanted = path.split('/', 1)[1] if below_top and '/' in path else path
        if candidate.lower().endswith(os.sep + wanted.lower().replace('/', os.sep)):
            path_ok = True
            break
    if not found:
        missing.append(path)
    elif not path_ok:
        wrong_path.append(path)

print(f'{total} files: {total - len(missing)} recovered by content, '
      f'{total - len(missing) - len(wrong_path)} with their whole path')
for p in missing[:10]:
    print('  missing:', p)
for p in wrong_path[:5]:
    print('  path lost:', p)
sys.exit(1 if missing or ((full_paths or below_top) and wrong_path) else 0)
