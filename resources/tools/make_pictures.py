#!/usr/bin/env python3
"""Draws the client's pictures (PNG logo and icons, the tray animation GIF).

Pure Python, no imaging library: shapes are signed-distance functions, edges
are anti-aliased from the distance. Run from anywhere; writes into
resources/icons beside this folder. The output is deterministic.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ICONS = os.path.join(HERE, "..", "icons")

BLUE = (47, 107, 255)
BLUE_DARK = (28, 72, 196)
WHITE = (255, 255, 255)
INK = (74, 85, 104)
MIST = (213, 219, 230)


# ---- distance functions (negative inside) ---------------------------------
def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def rrect(x0, y0, x1, y1, r):
    cx, cy, hw, hh = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2

    def d(x, y):
        qx, qy = abs(x - cx) - (hw - r), abs(y - cy) - (hh - r)
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r
    return d


def capsule(ax, ay, bx, by, r):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy or 1e-9

    def d(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - r
    return d


def polyline(points, r):
    parts = [capsule(*points[i], *points[i + 1], r) for i in range(len(points) - 1)]
    return union(*parts)


def arc(cx, cy, radius, width, a0, a1):
    """Ring band from angle a0 to a1 (degrees, clockwise on screen), round caps."""
    half = width / 2
    e0 = (cx + radius * math.cos(math.radians(a0)), cy + radius * math.sin(math.radians(a0)))
    e1 = (cx + radius * math.cos(math.radians(a1)), cy + radius * math.sin(math.radians(a1)))
    span = (a1 - a0) % 360

    def d(x, y):
        ang = math.degrees(math.atan2(y - cy, x - cx))
        if (ang - a0) % 360 <= span:
            return abs(math.hypot(x - cx, y - cy) - radius) - half
        return min(math.hypot(x - e0[0], y - e0[1]), math.hypot(x - e1[0], y - e1[1])) - half
    return d


def union(*fs):
    return lambda x, y: min(f(x, y) for f in fs)


def subtract(a, b):
    return lambda x, y: max(a(x, y), -b(x, y))


def intersect(a, b):
    return lambda x, y: max(a(x, y), b(x, y))


def half_plane_below(y0):
    """Inside where y < y0."""
    return lambda x, y: y - y0


def coverage(d):
    return 0.0 if d >= 0.5 else (1.0 if d <= -0.5 else 0.5 - d)


# ---- rendering ---------------------------------------------------------------
def render(size, layers, scale=1.0):
    """layers: list of (distance fn, colour fn or tuple). Returns RGBA rows."""
    w, h = size
    out = []
    for py in range(h):
        row = bytearray()
        for px in range(w):
            x, y = (px + 0.5) / scale, (py + 0.5) / scale
            r = g = b = a = 0.0
            for fn, col in layers:
                c = coverage(fn(x, y) * scale)
                if c <= 0:
                    continue
                cr, cg, cb = col(x, y) if callable(col) else col
                # "over" compositing, straight alpha
                na = c + a * (1 - c)
                if na > 0:
                    r = (cr * c + r * a * (1 - c)) / na
                    g = (cg * c + g * a * (1 - c)) / na
                    b = (cb * c + b * a * (1 - c)) / na
                a = na
            row += bytes((round(r), round(g), round(b), round(a * 255)))
        out.append(bytes(row))
    return out


def write_png(path, size, rows):
    w, h = size
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def lzw(indices, min_size=8):
    clear, eoi = 1 << min_size, (1 << min_size) + 1
    out, bits, nbits = bytearray(), 0, 0
    size = min_size + 1

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    table = {}
    next_code = eoi + 1
    emit(clear)
    prefix = indices[0]
    for k in indices[1:]:
        key = (prefix, k)
        if key in table:
            prefix = table[key]
            continue
        emit(prefix)
        if next_code < 4096:
            table[key] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear)
            table.clear()
            next_code = eoi + 1
            size = min_size + 1
        prefix = k
    emit(prefix)
    emit(eoi)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def write_gif(path, size, frames, delays_cs, palette):
    w, h = size
    pal = b"".join(bytes(c) for c in palette) + b"\x00\x00\x00" * (256 - len(palette))
    data = bytearray(b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF7, 0, 0) + pal)
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01" + struct.pack("<H", 0) + b"\x00"  # loop forever
    for idx, delay in zip(frames, delays_cs):
        data += b"\x21\xF9\x04" + bytes((0x09,)) + struct.pack("<H", delay) + b"\x00\x00"
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x08"
        stream = lzw(idx)
        for i in range(0, len(stream), 255):
            block = stream[i:i + 255]
            data += bytes((len(block),)) + block
        data += b"\x00"
    data += b"\x3B"
    with open(path, "wb") as f:
        f.write(bytes(data))


# ---- shapes --------------------------------------------------------------------
def cloud(cx, cy, s):
    """A cloud centred near (cx, cy); s = half its width."""
    return union(circle(cx - 0.42 * s, cy + 0.05 * s, 0.36 * s), circle(cx + 0.08 * s, cy - 0.2 * s, 0.5 * s),
                 circle(cx + 0.55 * s, cy + 0.12 * s, 0.3 * s),
                 rrect(cx - 0.78 * s, cy + 0.02 * s, cx + 0.85 * s, cy + 0.42 * s, 0.2 * s))


def up_arrow(cx, top, bottom, half_head, r):
    return union(capsule(cx, bottom, cx, top, r), capsule(cx, top, cx - half_head, top + half_head, r),
                 capsule(cx, top, cx + half_head, top + half_head, r))


def sync_arrows(cx, cy, radius, width, turn):
    head = width * 1.6
    parts = []
    for base in (0, 180):
        a0, a1 = base + turn + 20, base + turn + 150
        parts.append(arc(cx, cy, radius, width, a0, a1))
        ex = cx + radius * math.cos(math.radians(a1))
        ey = cy + radius * math.sin(math.radians(a1))
        # arrow head: two strokes back from the arc's end
        tang = math.radians(a1 + 90)
        for side in (-1, 1):
            ang = tang + math.pi + side * math.radians(40)
            parts.append(capsule(ex, ey, ex + head * math.cos(ang), ey + head * math.sin(ang), width / 2))
    return union(*parts)


def person(cx, cy, s):
    head = circle(cx, cy - 0.35 * s, 0.3 * s)
    body = intersect(circle(cx, cy + 0.75 * s, 0.62 * s), half_plane_below(cy + 0.72 * s))
    return union(head, body)


def gradient(top, bottom, y0, y1):
    def col(x, y):
        t = max(0.0, min(1.0, (y - y0) / (y1 - y0)))
        return tuple(top[i] + (bottom[i] - top[i]) * t for i in range(3))
    return col


def main():
    os.makedirs(ICONS, exist_ok=True)

    # The logo: a cloud carrying an upward arrow on a rounded blue square.
    logo_bg = rrect(24, 24, 488, 488, 104)
    logo_cloud = cloud(256, 262, 170)
    logo_arrow = up_arrow(256, 236, 318, 34, 14)
    write_png(os.path.join(ICONS, "icon_large.png"), (512, 512), render((512, 512), [
        (logo_bg, gradient((88, 140, 255), BLUE_DARK, 24, 488)),
        (logo_cloud, WHITE),
        (logo_arrow, BLUE),
    ]))
    # logo_80.png and logo_64.png are this logo as Qt reads it at those sizes (QImageReader with
    # a scaled size, as Qt Quick does); made again with Qt whenever the logo changes, and
    # tests/app/test_resources.cpp checks that they match.

    def icon(name, size, layers, scale):
        write_png(os.path.join(ICONS, name), size, render(size, layers, scale))

    s64 = 64 / 24  # drawn on a 24-unit grid
    icon("account.png", (64, 64), [(person(12, 12, 9), INK)], s64)
    icon("avatar.png", (64, 64), [(circle(12, 12, 12), MIST),
                                  (intersect(person(12, 13.5, 8.5), circle(12, 12, 12)), WHITE)], s64)
    icon("backup.png", (64, 64), [(cloud(12, 12, 9.5), BLUE), (up_arrow(12, 10.5, 16.5, 2.6, 1.1), WHITE)], s64)
    icon("drive.png", (64, 64), [(subtract(rrect(2.5, 6, 21.5, 18, 2.5), rrect(4.3, 7.8, 19.7, 16.2, 1.2)), INK),
                                 (circle(17, 12, 1.3), INK), (capsule(6.5, 12, 11.5, 12, 0.8), INK)], s64)
    icon("external_link.png", (64, 64), [(polyline([(11, 5), (5, 5), (5, 19), (19, 19), (19, 13)], 1), INK),
                                         (capsule(11, 13, 19, 5, 1), INK),
                                         (polyline([(14, 5), (19, 5), (19, 10)], 1), INK)], s64)
    icon("info.png", (64, 64), [(subtract(circle(12, 12, 10), circle(12, 12, 8)), INK), (circle(12, 7.8, 1.3), INK),
                                (capsule(12, 11, 12, 16.5, 1), INK)], s64)
    icon("right.png", (64, 64), [(polyline([(9, 5), (16, 12), (9, 19)], 1.3), INK)], s64)
    icon("running.png", (64, 64), [(circle(12, 12, 12), BLUE), (sync_arrows(12, 12, 6.5, 2, 0), WHITE)], s64)
    icon("sync.png", (64, 64), [(sync_arrows(12, 12, 7.5, 2, 0), BLUE)], s64)
    icon("upload.png", (64, 64), [(up_arrow(12, 4.5, 15.5, 5, 1.2), INK), (capsule(5, 19.5, 19, 19.5, 1.2), INK)], s64)
    icon("lock.png", (96, 96), [(intersect(subtract(circle(12, 9.5, 6), circle(12, 9.5, 4)), half_plane_below(11)), INK),
                                (subtract(capsule(6, 9.5, 6, 11, 1), half_plane_below(9.5)), INK),
                                (subtract(capsule(18, 9.5, 18, 11, 1), half_plane_below(9.5)), INK),
                                (rrect(4, 10.5, 20, 21.5, 2.5), BLUE),
                                (circle(12, 15, 1.7), WHITE), (capsule(12, 15, 12, 18, 0.8), WHITE)], 4)

    # The tray animation: sync arrows turning once per loop on a blue disk.
    frames, delays = [], []
    levels = 64
    palette = [(0, 0, 0)] + [tuple(round(BLUE[i] + (WHITE[i] - BLUE[i]) * k / levels) for i in range(3))
                             for k in range(levels + 1)]
    disk = circle(100, 100, 96)
    for n in range(33):
        arrows = sync_arrows(100, 100, 54, 16, n * 360 / 33)
        idx = bytearray()
        for py in range(200):
            for px in range(200):
                x, y = px + 0.5, py + 0.5
                if coverage(disk(x, y)) < 0.5:
                    idx.append(0)
                    continue
                t = coverage(arrows(x, y))
                idx.append(1 + round(t * levels))
        frames.append(bytes(idx))
        delays.append(4 if n == 32 else 3)  # 32 x 30 ms + 40 ms = one second
    write_gif(os.path.join(ICONS, "running.gif"), (200, 200), frames, delays, palette)


if __name__ == "__main__":
    main()
