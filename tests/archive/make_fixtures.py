#!/usr/bin/env python3
"""Writes the archive fixtures under fixtures/ that the tests read.

Most test archives are built by the tests themselves; these are the ones that
should come from real tools (Python's zipfile, Info-ZIP zip, GNU tar) and the
Deflate64 archive, for which no tool on the machine has an encoder: this
script carries a small one (stored, fixed and dynamic Huffman blocks, matches
up to 65538 bytes long and up to 65536 bytes back). `unzip -t`, which can
decode Deflate64, checks it. Run again after changing anything here; apart
from the process number that GNU tar puts into the names of pax sparse
entries, the output is the same on every run.
"""
import heapq
import os
import random
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fixtures")
STAMP = (2021, 6, 1, 12, 0, 0)
EPOCH = 1622548800  # the same moment as a Unix time


# ---- Deflate64 encoder --------------------------------------------------------

LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
               35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227]
LENGTH_EXTRA = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4
DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385,
             513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385,
             24577, 32769, 49153]
DIST_EXTRA = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9,
              10, 10, 11, 11, 12, 12, 13, 13, 14, 14]
CL_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]
WINDOW = 65536
MAX_MATCH = 65538


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def bits(self, value, count):
        self.acc |= value << self.n
        self.n += count
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def code(self, code, length):  # Huffman codes go most significant bit first
        rev = 0
        for i in range(length):
            rev |= ((code >> i) & 1) << (length - 1 - i)
        self.bits(rev, length)

    def align(self):
        if self.n:
            self.bits(0, 8 - self.n)

    def done(self):
        self.align()
        return bytes(self.out)


def length_code(length):
    if length > 258:
        return 285, length - 3, 16
    for i in range(len(LENGTH_BASE) - 1, -1, -1):
        if length >= LENGTH_BASE[i]:
            return 257 + i, length - LENGTH_BASE[i], LENGTH_EXTRA[i]


def dist_code(dist):
    for i in range(len(DIST_BASE) - 1, -1, -1):
        if dist >= DIST_BASE[i]:
            return i, dist - DIST_BASE[i], DIST_EXTRA[i]


def lz77(data):
    """Greedy matching over the whole 64 KiB window; tokens are bytes or (length, distance)."""
    table = {}
    tokens = []
    i = 0
    while i < len(data):
        best_len, best_dist = 0, 0
        if i + 3 <= len(data):
            key = data[i:i + 3]
            for cand in reversed(table.get(key, [])[-8:]):
                dist = i - cand
                if dist > WINDOW:
                    continue
                n = 0
                limit = min(MAX_MATCH, len(data) - i)
                while n < limit and data[cand + n] == data[i + n]:
                    n += 1
                if n > best_len:
                    best_len, best_dist = n, dist
        if best_len >= 3:
            tokens.append((best_len, best_dist))
            step = best_len
        else:
            tokens.append(data[i])
            step = 1
        for k in range(i, min(i + step, len(data) - 2)):
            table.setdefault(data[k:k + 3], []).append(k)
        i += step
    return tokens


def huffman_lengths(freqs, limit):
    """Code lengths for the symbols' frequencies, none longer than limit."""
    freqs = list(freqs)
    while True:
        heap = [(f, i, None) for i, f in enumerate(freqs) if f > 0]
        lengths = [0] * len(freqs)
        if len(heap) == 1:
            lengths[heap[0][1]] = 1
            return lengths
        heapq.heapify(heap)
        counter = len(freqs)
        nodes = {}
        while len(heap) > 1:
            a = heapq.heappop(heap)
            b = heapq.heappop(heap)
            nodes[counter] = (a, b)
            heapq.heappush(heap, (a[0] + b[0], counter, (a, b)))
            counter += 1

        def walk(node, depth):
            if node[2] is None:
                lengths[node[1]] = depth
            else:
                walk(node[2][0], depth + 1)
                walk(node[2][1], depth + 1)

        walk(heap[0], 0)
        if max(lengths) <= limit:
            return lengths
        freqs = [(f + 1) // 2 if f else 0 for f in freqs]


def canonical_codes(lengths):
    codes = [0] * len(lengths)
    code = 0
    for length in range(1, 16):
        for sym, l in enumerate(lengths):
            if l == length:
                codes[sym] = code
                code += 1
        code <<= 1
    return codes


def fixed_lengths():
    lit = [8] * 144 + [9] * 112 + [7] * 24 + [8] * 8
    return lit, [5] * 32


def write_tokens(w, tokens, lit_len, dist_len):
    lit_codes, dist_codes = canonical_codes(lit_len), canonical_codes(dist_len)
    for t in tokens:
        if isinstance(t, int):
            w.code(lit_codes[t], lit_len[t])
        else:
            length, dist = t
            sym, extra, nbits = length_code(length)
            w.code(lit_codes[sym], lit_len[sym])
            w.bits(extra, nbits)
            dsym, dextra, dbits = dist_code(dist)
            w.code(dist_codes[dsym], dist_len[dsym])
            w.bits(dextra, dbits)
    w.code(lit_codes[256], lit_len[256])


def dynamic_header(w, lit_len, dist_len):
    hlit = max(i for i, l in enumerate(lit_len) if l) + 1
    hdist = max([i for i, l in enumerate(dist_len) if l] + [0]) + 1
    seq = lit_len[:hlit] + dist_len[:hdist]
    # Run-length code the lengths with 16 (repeat previous), 17 and 18 (zeros).
    rle = []
    i = 0
    while i < len(seq):
        run = 1
        while i + run < len(seq) and seq[i + run] == seq[i]:
            run += 1
        if seq[i] == 0 and run >= 3:
            n = min(run, 138)
            rle.append((18, n - 11, 7) if n >= 11 else (17, n - 3, 3))
            i += n
        elif seq[i] != 0 and run >= 4:
            rle.append((seq[i], 0, 0))
            n = min(run - 1, 6)
            rle.append((16, n - 3, 2))
            i += 1 + n
        else:
            rle.append((seq[i], 0, 0))
            i += 1
    cl_freq = [0] * 19
    for sym, _, _ in rle:
        cl_freq[sym] += 1
    cl_len = huffman_lengths(cl_freq, 7)
    hclen = max(i for i, s in enumerate(CL_ORDER) if cl_len[s]) + 1
    hclen = max(hclen, 4)
    w.bits(hlit - 257, 5)
    w.bits(hdist - 1, 5)
    w.bits(hclen - 4, 4)
    for s in CL_ORDER[:hclen]:
        w.bits(cl_len[s], 3)
    cl_codes = canonical_codes(cl_len)
    for sym, extra, nbits in rle:
        w.code(cl_codes[sym], cl_len[sym])
        w.bits(extra, nbits)


def deflate64(data, kinds):
    """Encodes data in len(kinds) blocks, each 'stored', 'fixed' or 'dynamic'."""
    w = BitWriter()
    cuts = [len(data) * k // len(kinds) for k in range(len(kinds) + 1)]
    history_start = 0
    for n, kind in enumerate(kinds):
        last = 1 if n == len(kinds) - 1 else 0
        chunk = data[cuts[n]:cuts[n + 1]]
        if kind == "stored":
            for off in range(0, max(len(chunk), 1), 65535):
                piece = chunk[off:off + 65535]
                final = last if off + 65535 >= len(chunk) else 0
                w.bits(final, 1)
                w.bits(0, 2)
                w.align()
                w.bits(len(piece), 16)
                w.bits(len(piece) ^ 0xFFFF, 16)
                for b in piece:
                    w.bits(b, 8)
            continue
        # Matches may reach back into earlier blocks: encode with the history.
        start = max(0, cuts[n] - WINDOW)
        tokens = lz77(data[start:cuts[n + 1]])
        pos, kept = start, []
        for t in tokens:
            size = 1 if isinstance(t, int) else t[0]
            if pos >= cuts[n]:
                kept.append(t)
            elif pos + size > cuts[n]:
                kept.extend(data[cuts[n]:pos + size])  # a match across the cut: as literals
            pos += size
        w.bits(last, 1)
        if kind == "fixed":
            w.bits(1, 2)
            lit_len, dist_len = fixed_lengths()
        else:
            w.bits(2, 2)
            lit_freq, dist_freq = [0] * 286, [0] * 32
            lit_freq[256] = 1
            for t in kept:
                if isinstance(t, int):
                    lit_freq[t] += 1
                else:
                    lit_freq[length_code(t[0])[0]] += 1
                    dist_freq[dist_code(t[1])[0]] += 1
            lit_len = huffman_lengths(lit_freq, 15)
            dist_len = huffman_lengths(dist_freq, 15) if any(dist_freq) else [1] + [0] * 31
            dynamic_header(w, lit_len, dist_len)
        write_tokens(w, kept, lit_len, dist_len)
    return w.done()


def deflate64_zip(path, entries):
    with zipfile.ZipFile(path, "w") as z:
        for name, data, kinds in entries:
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = zipfile.ZIP_STORED
            z.writestr(info, data)
    # Swap each stored payload for its Deflate64 form and mark method 9.
    raw = bytearray(open(path, "rb").read())
    out = bytearray()
    central = bytearray()
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
    for (name, data, kinds), info in zip(entries, infos):
        packed = deflate64(data, kinds)
        offset = len(out)
        nlen = len(info.filename.encode())
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 21, 0, 9, 0x6000, 0x52C1,
                           zlib.crc32(data), len(packed), len(data), nlen, 0)
        out += info.filename.encode() + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 21, 21, 0, 9, 0x6000, 0x52C1,
                               zlib.crc32(data), len(packed), len(data), nlen, 0, 0, 0, 0, 0, offset)
        central += info.filename.encode()
    start = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), start, 0)
    open(path, "wb").write(out)
    subprocess.run(["unzip", "-tq", path], check=True)


# ---- the fixtures ---------------------------------------------------------------

def text(size, seed):
    rng = random.Random(seed)
    words = ["ostrel", "launcher", "snapshot", "archive", "mirror", "digest", "folder", "entry"]
    out = []
    while sum(len(w) + 1 for w in out) < size:
        out.append(rng.choice(words))
    return " ".join(out).encode().ljust(size, b".")[:size]


def make_deflate64():
    rng = random.Random(64)
    r1 = bytes(rng.getrandbits(8) for _ in range(34000))   # repeated 34000 back: distance code 30
    r2 = bytes(rng.getrandbits(8) for _ in range(50000))   # repeated 50000 back: distance code 31
    mixed = text(3000, 1) + r1 + r1 + r2 + r2 + b"z" * 70000 + text(5000, 2)
    deflate64_zip(os.path.join(OUT, "deflate64.zip"), [
        ("mixed.bin", mixed, ["stored", "fixed", "dynamic", "dynamic"]),
        ("words.txt", text(40000, 3), ["dynamic"]),
    ])


def make_python_zip():
    path = os.path.join(OUT, "python_zipfile.zip")
    with zipfile.ZipFile(path, "w") as z:
        for name, kind in [("stored.txt", zipfile.ZIP_STORED), ("deflated.txt", zipfile.ZIP_DEFLATED),
                           ("bzip2.txt", zipfile.ZIP_BZIP2), ("lzma.txt", zipfile.ZIP_LZMA)]:
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = kind
            z.writestr(info, text(20000, len(name)))
        z.writestr(zipfile.ZipInfo("folder/", STAMP), b"")
        z.writestr(zipfile.ZipInfo("folder/grüße.txt", STAMP), "ünïcødé\n".encode())


def run(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True, env=dict(os.environ, TZ="UTC"))


def make_tool_archives():
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "pkg")
        os.makedirs(os.path.join(src, "bin"))
        with open(os.path.join(src, "bin", "tool"), "w") as f:
            f.write("#!/bin/sh\necho tool\n")
        os.chmod(os.path.join(src, "bin", "tool"), 0o755)
        with open(os.path.join(src, "readme.txt"), "wb") as f:
            f.write(text(3000, 9))
        os.chmod(os.path.join(src, "readme.txt"), 0o644)
        os.symlink("readme.txt", os.path.join(src, "readme.link"))
        long_dir = os.path.join(src, "d" * 60, "e" * 60)
        os.makedirs(long_dir)
        long_file = os.path.join(long_dir, "long-name-" + "f" * 50 + ".txt")
        with open(long_file, "w") as f:
            f.write("far down\n")
        os.symlink(os.path.relpath(long_file, src), os.path.join(src, "long.link"))
        os.link(os.path.join(src, "readme.txt"), os.path.join(src, "readme.hard"))
        # A sparse file: a hole, 4 KiB of data, a hole, data, and a hole at the end.
        sparse = os.path.join(src, "sparse.img")
        with open(sparse, "wb") as f:
            f.seek(1 << 20)
            f.write(b"S" * 4096)
            f.seek(2 << 20)
            f.write(b"T" * 4096)
            f.truncate(3 << 20)
        for root, dirs, files in os.walk(src):
            for n in dirs + files:
                os.utime(os.path.join(root, n), (EPOCH, EPOCH), follow_symlinks=False)
        os.utime(src, (EPOCH, EPOCH))

        zip_path = os.path.join(OUT, "infozip.zip")
        if os.path.exists(zip_path):
            os.remove(zip_path)
        run(["zip", "-qry", "-X", zip_path, "pkg/bin", "pkg/readme.txt", "pkg/readme.link"], tmp)
        for fmt in ("gnu", "pax"):
            tar_path = os.path.join(OUT, f"{fmt}.tar")
            pax = ["--pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime"] if fmt == "pax" else []
            run(["tar", f"--format={fmt}", "--sparse", "--sort=name", "--owner=0", "--group=0",
                 "--numeric-owner", *pax, "-cf", tar_path, "pkg"], tmp)
            run(["gzip", "-n", "-9", "-f", tar_path], tmp)

        # One tiny file: the whole archive is about 120 bytes, and most of its
        # cuts end before the first 512 decoded bytes.
        with open(os.path.join(tmp, "a.txt"), "w") as f:
            f.write("a\n")
        os.utime(os.path.join(tmp, "a.txt"), (EPOCH, EPOCH))
        tar_path = os.path.join(OUT, "small.tar")
        run(["tar", "--format=gnu", "--owner=0", "--group=0", "--numeric-owner", "-cf", tar_path, "a.txt"], tmp)
        run(["gzip", "-n", "-9", "-f", tar_path], tmp)


def main():
    for tool in ("zip", "unzip", "tar", "gzip"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is needed to make the fixtures")
    os.makedirs(OUT, exist_ok=True)
    make_deflate64()
    make_python_zip()
    make_tool_archives()


if __name__ == "__main__":
    main()
