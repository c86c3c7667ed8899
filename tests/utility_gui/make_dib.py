#!/usr/bin/env python3
"""Writes palette bitmaps of shapes an ordinary image tool does not make, for the bitmap loader tests.

Palette entry i is (red i, green 255-i, blue 3i mod 256); pixel (x, y) counting from the top has index
(x + y * width) mod table-entries. Usage:
  make_dib.py OUT [--header 40|108|124] [--bpp 1|4|8] [--width W] [--height H]
              [--colors-used N] [--table N] [--resource] [--truncate BYTES]
--table is the number of entries written (default 2**bpp); --resource leaves out the file header.
"""
import argparse
import struct

p = argparse.ArgumentParser()
p.add_argument("out")
p.add_argument("--header", type=int, default=40)
p.add_argument("--bpp", type=int, default=8)
p.add_argument("--width", type=int, default=4)
p.add_argument("--height", type=int, default=2)
p.add_argument("--colors-used", type=int, default=0)
p.add_argument("--table", type=int)
p.add_argument("--resource", action="store_true")
p.add_argument("--truncate", type=int)
a = p.parse_args()

entries = a.table if a.table is not None else 1 << a.bpp
table = b"".join(struct.pack("<BBBB", (3 * i) % 256, 255 - i % 256, i % 256, 0) for i in range(entries))

stride = ((a.width * a.bpp + 31) // 32) * 4
rows = []
for y in reversed(range(a.height)):  # bottom-up
    bits = 0
    nbits = 0
    row = bytearray()
    for x in range(a.width):
        index = (x + y * a.width) % max(1, min(entries, 1 << a.bpp))
        bits = (bits << a.bpp) | index
        nbits += a.bpp
        while nbits >= 8:
            nbits -= 8
            row.append((bits >> nbits) & 0xFF)
    if nbits:
        row.append((bits << (8 - nbits)) & 0xFF)
    row.extend(b"\0" * (stride - len(row)))
    rows.append(bytes(row))
pixels = b"".join(rows)

info = struct.pack("<IiiHHIIiiII", a.header, a.width, a.height, 1, a.bpp, 0, len(pixels), 2835, 2835,
                   a.colors_used, 0)
if a.header > 40:
    # Version 4 and 5 headers: masks, colour space (sRGB), end points, gammas, then intent and profile.
    extra = struct.pack("<IIII", 0, 0, 0, 0) + b"sRGB"[::-1] + b"\0" * 36 + b"\0" * 12
    if a.header == 124:
        extra += struct.pack("<IIII", 4, 0, 0, 0)
    info += extra
assert len(info) == a.header, len(info)

body = info + table + pixels
if a.resource:
    data = body
else:
    data = b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, 14 + len(info) + len(table)) + body
if a.truncate is not None:
    data = data[: a.truncate]
with open(a.out, "wb") as f:
    f.write(data)
