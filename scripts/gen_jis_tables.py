#!/usr/bin/env python3
"""Generate the JIS code tables of the character-code conversion.

Writes foundation/encoding/jis_tables.cpp (the forward table, JIS code to
UTF-16, and the reverse table, UTF-16 to JIS code) and the cross-check vectors
tests/unit/foundation/encoding/jis_vectors.bin, from Python's `cp932` codec
(code page 932 with its NEC and IBM extensions) and the JIS X 0212 half of
its `euc_jp` codec (the three-byte form 0x8F row|0x80 cell|0x80).

Forward table (7550 entries):
  1. single bytes 0x01..0x7F map to themselves, 0x80..0xFF as code page 932
     decodes them alone (0x80, 0xA0, 0xA1..0xDF, 0xFD..0xFF);
  2. two-byte codes of rows 0x21..0x74 and row 0x7F as code page 932 decodes
     the Shift-JIS code that the arithmetic below gives, except the cells
     0x2D70..0x2D7C that repeat a character of row 0x22;
  3. the cells still empty in rows 0x22, 0x26, 0x27, 0x29, 0x2A, 0x2B and
     0x4F take the JIS X 0212 character of the same row and cell (308),
     except cell 0x2237 (U+007E), which would give '~' a second code beside
     the single byte 0x7E.
Reverse table (13314 entries):
  1. the inverse of the forward table, the row-0x2D code winning where a
     character has two codes;
  2. every other JIS X 0212 character at its own row and cell;
  3. the additional forms U+301C, U+2016, U+00A2, U+00A3, U+00AC, U+00A5,
     U+203E.

The script checks the counts and fails when the codecs give other ones.
Usage: scripts/gen_jis_tables.py   (run from anywhere; writes into the tree)
"""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE_CPP = os.path.join(ROOT, "foundation", "encoding", "jis_tables.cpp")
VECTORS = os.path.join(ROOT, "tests", "unit", "foundation", "encoding", "jis_vectors.bin")

FORWARD_COUNT = 7550
REVERSE_COUNT = 13314
FILL_COUNT = 308
FILL_ROWS = (0x22, 0x26, 0x27, 0x29, 0x2A, 0x2B, 0x4F)
ADDITIONAL = {
    0x301C: 0x2141, 0x2016: 0x2142, 0x00A2: 0x2171, 0x00A3: 0x2172,
    0x00AC: 0x224C, 0x00A5: 0x005C, 0x203E: 0x007E,
}


def jis_to_shift_jis(code):
    """The arithmetic of krtJisToShiftJis for a two-byte JIS code."""
    row, cell = code >> 8, code & 0xFF
    lead = ((row + 1) >> 1) + 0x70
    if lead > 0x9F:
        lead += 0x40
    trail = cell + (0x1F if row & 1 else 0x7D)
    if trail >= 0x7F:  # skips 0x7F, for both row parities
        trail += 1
    return bytes([lead, trail])


def decode_one(codec, data):
    try:
        text = data.decode(codec)
    except UnicodeDecodeError:
        return None
    return ord(text) if len(text) == 1 else None


def jis_x0212(row, cell):
    return decode_one("euc_jp", bytes([0x8F, row | 0x80, cell | 0x80]))


def build_forward():
    forward = {b: b for b in range(0x01, 0x80)}
    for b in range(0x80, 0x100):
        unit = decode_one("cp932", bytes([b]))
        if unit is not None:
            forward[b] = unit
    for row in list(range(0x21, 0x75)) + [0x7F]:
        for cell in range(0x21, 0x7F):
            unit = decode_one("cp932", jis_to_shift_jis(row << 8 | cell))
            if unit is not None:
                forward[row << 8 | cell] = unit
    row22 = {forward[c] for c in range(0x2221, 0x227F) if c in forward}
    repeated = [c for c in range(0x2D70, 0x2D7D) if forward.get(c) in row22]
    if len(repeated) != 9:
        sys.exit("expected 9 cells of row 0x2D repeating row 0x22, got %d" % len(repeated))
    for c in repeated:
        del forward[c]
    fills = 0
    for row in FILL_ROWS:
        for cell in range(0x21, 0x7F):
            code = row << 8 | cell
            if code in forward or code == 0x2237:
                continue
            unit = jis_x0212(row, cell)
            if unit is not None:
                forward[code] = unit
                fills += 1
    if fills != FILL_COUNT:
        sys.exit("expected %d JIS X 0212 fills, got %d" % (FILL_COUNT, fills))
    if len(forward) != FORWARD_COUNT:
        sys.exit("expected %d forward entries, got %d" % (FORWARD_COUNT, len(forward)))
    return forward


def build_reverse(forward):
    reverse = {}
    for code, unit in sorted(forward.items()):
        if unit in reverse and (reverse[unit] >> 8) != 0x2D and (code >> 8) != 0x2D:
            sys.exit("U+%04X has two codes and neither is in row 0x2D" % unit)
        if unit not in reverse or (code >> 8) == 0x2D:
            reverse[unit] = code
    for row in range(0x21, 0x7F):
        for cell in range(0x21, 0x7F):
            unit = jis_x0212(row, cell)
            if unit is not None and unit not in reverse:
                reverse[unit] = row << 8 | cell
    reverse.update(ADDITIONAL)
    if len(reverse) != REVERSE_COUNT:
        sys.exit("expected %d reverse entries, got %d" % (REVERSE_COUNT, len(reverse)))
    if any(u > 0xFFFF for u in reverse):
        sys.exit("a character outside the 16-bit range")
    return reverse


def emit_pages(out, name, prefix, table):
    """A two-level table: 256 page pointers by high byte; absent pages share
    one page of zeros so that a lookup needs no test for null."""
    pages = sorted({key >> 8 for key in table})
    for page in pages:
        out.append("const std::uint16_t %s%02X[256] = {" % (prefix, page))
        row = []
        for low in range(256):
            value = table.get(page << 8 | low, 0)
            row.append("0x%04X," % value if value else "0,")
            if len(row) == 16:
                out.append("    " + " ".join(row))
                row = []
        out.append("};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const std::uint16_t* const %s[256] = {" % name)
    for high in range(256):
        target = "%s%02X" % (prefix, high) if high in pages else "kEmptyPage"
        out.append("    %s," % target)
    out.append("};")
    out.append("")
    out.append("namespace {")
    out.append("")


def write_tables(forward, reverse):
    out = [
        "// JIS code tables of the character-code conversion. Generated by",
        "// scripts/gen_jis_tables.py; do not edit.",
        "//",
        "// Two two-level tables: 256 page pointers selected by the high byte of the",
        "// key, each page 256 16-bit entries selected by the low byte. An entry of 0",
        "// means no mapping. Pages without any entry point at one shared page of",
        "// zeros, so a lookup is two loads and never a test for null.",
        "//   krtJisForwardTable  JIS code -> UTF-16 unit   (%d entries)" % len(forward),
        "//   krtJisReverseTable  UTF-16 unit -> JIS code   (%d entries)" % len(reverse),
        '#include "foundation/encoding/jis_tables.h"',
        "",
        "namespace {",
        "",
        "const std::uint16_t kEmptyPage[256] = {};",
        "",
    ]
    emit_pages(out, "krtJisForwardTable", "kForward", forward)
    emit_pages(out, "krtJisReverseTable", "kReverse", reverse)
    out.append("}  // namespace")
    text = "\n".join(out) + "\n"
    # The page arrays are file-local; the two tables are defined outside the
    # anonymous namespace so that the header's declarations name them.
    with open(TABLE_CPP, "w", encoding="utf-8") as f:
        f.write(text)


def write_vectors():
    """Independent reference data for the tests: every two-byte code that the
    cp932 codec decodes, and every JIS X 0212 character.

    Layout (little-endian): 8-byte magic "KRTJISV1"; u32 n; n x (u16 Shift-JIS
    code, u16 unit); u32 m; m x (u16 JIS X 0212 row*256+cell, u16 unit)."""
    pairs = []
    for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD)):
        for trail in range(0x40, 0xFD):
            unit = decode_one("cp932", bytes([lead, trail]))
            if unit is not None:
                pairs.append((lead << 8 | trail, unit))
    x0212 = []
    for row in range(0x21, 0x7F):
        for cell in range(0x21, 0x7F):
            unit = jis_x0212(row, cell)
            if unit is not None:
                x0212.append((row << 8 | cell, unit))
    data = bytearray(b"KRTJISV1")
    for table in (pairs, x0212):
        data += struct.pack("<I", len(table))
        for code, unit in table:
            data += struct.pack("<HH", code, unit)
    os.makedirs(os.path.dirname(VECTORS), exist_ok=True)
    with open(VECTORS, "wb") as f:
        f.write(data)
    return len(pairs), len(x0212)


def main():
    forward = build_forward()
    reverse = build_reverse(forward)
    write_tables(forward, reverse)
    n, m = write_vectors()
    print("forward %d, reverse %d entries; vectors: %d cp932 codes, %d JIS X 0212"
          % (len(forward), len(reverse), n, m))


if __name__ == "__main__":
    main()
