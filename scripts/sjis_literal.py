#!/usr/bin/env python3
"""Print a C++ string literal holding the Shift-JIS (code page 932) bytes of a text.

The program's 8-bit texts are Shift-JIS, while the sources are UTF-8. Keep
the readable text in a comment beside the literal that this script prints:

    // "パッチを適用しました。"
    const char kDone[] = "\\x83\\x70...";

Usage: scripts/sjis_literal.py "パッチを適用しました。" [more texts...]
"""
import sys


def literal(text: str) -> str:
    out = []
    for byte in text.encode("cp932"):
        if 0x20 <= byte < 0x7F and chr(byte) not in '"\\?':
            # A printable character right after a hex escape would extend it.
            if out and out[-1].startswith("\\x") and chr(byte) in "0123456789abcdefABCDEF":
                out.append('" "')
            out.append(chr(byte))
        elif byte == 0x0A:
            out.append("\\n")
        else:
            out.append("\\x%02X" % byte)
    return '"' + "".join(out) + '"'


if __name__ == "__main__":
    for arg in sys.argv[1:]:
        print(f"// \"{arg}\"")
        print(literal(arg))
