#!/usr/bin/env python3
"""Draws the application logo (a blue rounded square with a white "N") and writes the bundle
icons into shell/icons/: 32x32.png, 128x128.png, 128x128@2x.png, icon.icns and icon.ico.

Standard library only, and deterministic: running it again gives the same bytes.
"""
import struct
import sys
import zlib
from pathlib import Path

SUPERSAMPLE = 4
MARGIN = 0.06
CORNER = 0.20
TOP_COLOUR = (0x3B, 0x82, 0xF6)
BOTTOM_COLOUR = (0x1E, 0x3A, 0x8A)
LETTER_COLOUR = (0xFF, 0xFF, 0xFF)
STROKE = 0.13
LETTER_LEFT, LETTER_RIGHT = 0.28, 0.72
LETTER_TOP, LETTER_BOTTOM = 0.25, 0.75


def in_rounded_square(x, y):
    lo, hi = MARGIN, 1.0 - MARGIN
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + CORNER), hi - CORNER)
    cy = min(max(y, lo + CORNER), hi - CORNER)
    return (x - cx) ** 2 + (y - cy) ** 2 <= CORNER ** 2


def in_letter(x, y):
    if not (LETTER_TOP <= y <= LETTER_BOTTOM):
        return False
    if LETTER_LEFT <= x <= LETTER_LEFT + STROKE or LETTER_RIGHT - STROKE <= x <= LETTER_RIGHT:
        return True
    # The diagonal runs from the top of the left stem to the bottom of the right one.
    t = (y - LETTER_TOP) / (LETTER_BOTTOM - LETTER_TOP)
    start = LETTER_LEFT + t * (LETTER_RIGHT - STROKE - LETTER_LEFT)
    return start <= x <= start + STROKE


def render(size):
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = bytearray()
        for px in range(size):
            covered = 0
            r = g = b = 0.0
            for sy in range(n):
                y = (py + (sy + 0.5) / n) / size
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    if not in_rounded_square(x, y):
                        continue
                    covered += 1
                    if in_letter(x, y):
                        colour = LETTER_COLOUR
                    else:
                        colour = tuple(top + (bottom - top) * y
                                       for top, bottom in zip(TOP_COLOUR, BOTTOM_COLOUR))
                    r, g, b = r + colour[0], g + colour[1], b + colour[2]
            if covered == 0:
                row += b"\0\0\0\0"
            else:
                alpha = round(255 * covered / (n * n))
                row += bytes((round(r / covered), round(g / covered), round(b / covered), alpha))
        rows.append(bytes(row))
    return rows


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """ICO container whose entries are PNG images (sizes up to 256)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        side = 0 if size == 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
        data += image
    return header + entries + data


def icns(entries):
    """ICNS container of PNG-backed entries."""
    body = b"".join(kind + struct.pack(">I", 8 + len(image)) + image for kind, image in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "shell" / "icons"
    out.mkdir(parents=True, exist_ok=True)
    images = {size: png(render(size)) for size in (16, 32, 48, 64, 128, 256)}
    (out / "32x32.png").write_bytes(images[32])
    (out / "128x128.png").write_bytes(images[128])
    (out / "128x128@2x.png").write_bytes(images[256])
    (out / "icon.ico").write_bytes(ico([(s, images[s]) for s in (16, 32, 48, 256)]))
    (out / "icon.icns").write_bytes(icns([
        (b"icp4", images[16]), (b"icp5", images[32]), (b"ic11", images[32]),
        (b"ic12", images[64]), (b"ic07", images[128]), (b"ic13", images[256]),
        (b"ic08", images[256]),
    ]))


if __name__ == "__main__":
    main()
