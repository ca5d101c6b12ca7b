"""The files of a generated game, for the benchmark scripts: text (the
project's own sources), structured records and incompressible data, sizes
from 16 KiB to 4 MiB, all from one fixed seed, so that every script and
every run sees the same bytes.

    files = GameFiles(source_root)
    files.make_tree(directory, total_mb, ".made-256")   # a tree, made once per size
    files.content(kind, size)                           # 0 text, 1 records, 2 noise
"""
import pathlib
import random
import shutil
import struct


class GameFiles:
    def __init__(self, source_root, seed=20261215):
        self.rng = random.Random(seed)
        root = pathlib.Path(source_root)
        self.text = b"".join(p.read_bytes() for p in sorted(root.rglob("*"))
                             if p.suffix in (".cpp", ".h", ".md") and "build" not in p.parts)

    def content(self, kind, size):
        rng = self.rng
        if kind == 0:
            start = rng.randrange(0, max(1, len(self.text) - size))
            chunk = self.text[start:start + size]
            return (chunk * (size // max(1, len(chunk)) + 1))[:size]
        if kind == 1:
            out = bytearray()
            n = 0
            while len(out) < size:
                out += struct.pack("<IIffHH8s", n, rng.randrange(1000), rng.random() * 100, 1.0, n % 7, 0,
                                   b"sprite%02d" % (n % 100))
                n += 1
            return bytes(out[:size])
        return rng.randbytes(size)

    @staticmethod
    def fresh(directory, marker):
        """True when `directory` is to be made (emptied first): it was made
        for another size, or not at all."""
        directory = pathlib.Path(directory)
        if (directory / marker).exists():
            return False
        shutil.rmtree(directory, ignore_errors=True)
        directory.mkdir(parents=True)
        return True

    def make_tree(self, directory, total_mb, marker):
        directory = pathlib.Path(directory)
        if not self.fresh(directory, marker):
            return
        total = total_mb << 20
        made = i = 0
        while made < total:
            size = min(self.rng.choice([16 << 10, 64 << 10, 256 << 10, 1 << 20, 4 << 20]), total - made)
            path = directory / f"data{i % 16:02d}" / f"sub{i % 5}" / f"file{i:05d}.bin"
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(self.content(i % 3, size))
            made += size
            i += 1
        (directory / marker).write_text("")
