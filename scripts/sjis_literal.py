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
    out = ""
    after_escape = False
    for ch in text:
        data = ch.encode("cp932")
        if len(data) == 1 and 0x20 <= data[0] < 0x7F:
            if ch in '"\\?':
                out += "\\x%02X" % data[0]
                after_escape = True
                continue
            # A hex digit right after an escape would extend the escape.
            if after_escape and ch in "0123456789abcdefABCDEF":
                out += '" "'
            out += ch
            after_escape = False
        elif data == b"\n":
            out += "\\n"
            after_escape = False
        else:
            out += "".join("\\x%02X" % b for b in data)
            after_escape = True
    return '"' + out + '"'


if __name__ == "__main__":
    for arg in sys.argv[1:]:
        print(f"// \"{arg}\"")
        print(literal(arg))
