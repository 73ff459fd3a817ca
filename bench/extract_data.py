#!/usr/bin/env python3
"""extract_data.py FOLDER MEGABYTES: writes a tree of mixed files for bench/extract.sh.

About 40% compressible text in large files, 40% random bytes, and 20% many
small text files in nested folders, totalling MEGABYTES (the same tree on
every run for a given size)."""
import os
import random
import sys

root, total = sys.argv[1], int(sys.argv[2]) << 20
rng = random.Random(2105)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(4000)]


def text(size):
    out = bytearray()
    while len(out) < size:
        line = b" ".join(rng.choice(words) for _ in range(rng.randint(5, 15)))
        out += line + b"\n"
    return bytes(out[:size])


def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


written, n = 0, 0
block = text(1 << 20)
while written < total * 0.4:  # text: several MiB each, built from shuffled 1 MiB blocks
    size = rng.randint(2, 12) << 20
    data = b"".join(block[rng.randint(0, 1 << 19):] for _ in range(size >> 19))[:size]
    put(os.path.join(root, "text", f"t{n}.txt"), data)
    written += len(data)
    n += 1
while written < total * 0.8:  # random: incompressible, stored by zip
    size = rng.randint(1, 8) << 20
    put(os.path.join(root, "random", f"r{n}.bin"), os.urandom(size))
    written += size
    n += 1
while written < total:  # small files in nested folders
    size = rng.randint(200, 16000)
    start = rng.randint(0, len(block) - size)
    put(os.path.join(root, "small", f"d{n % 37}", f"e{n % 11}", f"s{n}.txt"), block[start:start + size])
    written += size
    n += 1
