#!/usr/bin/env python3
"""Write the program icon (app/win32/vermore.ico): 32x32, 32-bit colour.

A rounded square in deep blue with a light "V" mark. Run it again after a
change of the drawing; the .ico it writes is committed.
"""
import struct
import sys

SIZE = 32


def pixel(x: int, y: int):
    """BGRA of the pixel at (x, y), y counted from the top."""
    cx, cy = x - 15.5, y - 15.5
    # Rounded square with a 6-pixel corner radius.
    qx, qy = max(abs(cx) - 9.5, 0), max(abs(cy) - 9.5, 0)
    if qx * qx + qy * qy > 36:
        return (0, 0, 0, 0)
    # The "V": two strokes meeting at the bottom centre.
    t = (y - 7) / 18.0
    if 0 <= t <= 1:
        for side in (-1, 1):
            sx = 15.5 + side * 9 * (1 - t)
            if abs(x + 0.5 - sx) < 2.2:
                return (240, 230, 220, 255)
    return (140, 60, 20, 255)


def main(path: str) -> None:
    xor = b"".join(bytes(pixel(x, y)) for y in reversed(range(SIZE)) for x in range(SIZE))
    mask = bytes(SIZE * 4)  # all opaque in the AND mask; alpha decides
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + mask
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    with open(path, "wb") as out:
        out.write(icondir + entry + image)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "app/win32/vermore.ico")
