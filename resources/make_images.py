#!/usr/bin/python3
"""Draws the window's PNG images (png/208.png ... png/214.png) and the application icon (app.ico).

Run with Debian's python3 and python3-pil from this folder's parent or anywhere:
    /usr/bin/python3 resources/make_images.py
The outputs are committed; the build only embeds them. Shapes are drawn on an 8x grid and
box-filtered down, so edge pixels carry their true coverage as alpha.
"""

import io
import os
import struct
import zlib

from PIL import Image, ImageChops, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
PNG_DIR = os.path.join(HERE, "png")
CJK_FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
SS = 8  # supersampling factor for anti-aliased shapes

GLYPH_GREY = (96, 98, 104)
BLUE = (0, 112, 249)
CYAN = (0, 214, 225)
TRACK_GREY = (210, 212, 216)
FILL_BLUE = (61, 150, 255)
FACE_BORDER = (97, 99, 105)
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)


def coverage(w, h, paint):
    """Coverage mask (mode L) of the shapes `paint(draw, s)` draws in pixel units times s."""
    big = Image.new("L", (w * SS, h * SS), 0)
    paint(ImageDraw.Draw(big), SS)
    return big.resize((w, h), Image.BOX)


def solid_with_alpha(colour, mask):
    """RGBA image of one colour whose alpha is the mask."""
    img = Image.new("RGBA", mask.size, colour + (0,))
    img.putalpha(mask)
    return img


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def png_chunks(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, out = 8, []
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8].decode("ascii")
        out.append((kind, data[pos + 8:pos + 8 + length]))
        pos += 12 + length
    return out


def png_header(data):
    """(width, height, bit depth, colour type, chunk names) read from the bytes themselves."""
    chunks = png_chunks(data)
    assert chunks[0][0] == "IHDR"
    w, h, depth, ctype = struct.unpack(">IIBB", chunks[0][1][:10])
    return w, h, depth, ctype, [k for k, _ in chunks]


def encode_rgba(img):
    buf = io.BytesIO()
    img.save(buf, format="PNG", optimize=True)
    return smallest_png(buf.getvalue())


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, prev, bpp):
    if kind == 0:
        return bytes(row)
    out = bytearray(len(row))
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        pred = (0, a, b, (a + b) >> 1, paeth(a, b, c))[kind]
        out[i] = (x - pred) & 0xFF
    return bytes(out)


def smallest_png(data):
    """The same image in the same format (depth, colour type, chunks), its pixel rows re-filtered
    and deflated every way tried here, whichever comes out smallest (the input if none beats it)."""
    chunks = png_chunks(data)
    w, h, depth, ctype = struct.unpack(">IIBB", chunks[0][1][:10])
    if chunks[0][1][12] != 0:  # interlaced: left as it is
        return data
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    bits = depth * channels
    bpp = max(1, bits // 8)
    stride = (w * bits + 7) // 8
    filtered = zlib.decompress(b"".join(body for kind, body in chunks if kind == "IDAT"))
    rows, prev = [], bytes(stride)
    for y in range(h):
        kind = filtered[y * (stride + 1)]
        line = bytearray(filtered[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            line[i] = (line[i] + (0, a, b, (a + b) >> 1, paeth(a, b, c))[kind]) & 0xFF
        rows.append(bytes(line))
        prev = bytes(line)

    def stream(choose):
        out, prev = bytearray(), bytes(stride)
        for row in rows:
            kind, body = choose(row, prev)
            out.append(kind)
            out += body
            prev = row
        return bytes(out)

    def adaptive(row, prev):
        # The usual heuristic: the filter whose bytes, read as signed, sum smallest.
        options = [(k, filter_row(k, row, prev, bpp)) for k in range(5)]
        return min(options, key=lambda kb: sum(v if v < 128 else 256 - v for v in kb[1]))

    streams = [stream(lambda row, prev, k=k: (k, filter_row(k, row, prev, bpp))) for k in range(5)]
    streams.append(stream(adaptive))
    best = data
    for raw in streams:
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED):
            z = zlib.compressobj(9, zlib.DEFLATED, 15, 9, strategy)
            idat = z.compress(raw) + z.flush()
            out = b"\x89PNG\r\n\x1a\n"
            for kind, body in chunks:
                if kind == "IDAT":
                    if idat is None:
                        continue
                    body, idat = idat, None
                out += (struct.pack(">I", len(body)) + kind.encode("ascii") + body
                        + struct.pack(">I", zlib.crc32(kind.encode("ascii") + body)))
            if len(out) < len(best):
                best = out
    return best


def encode_palette(indices, palette, alphas, bits):
    """Palette PNG of `bits` per pixel from a mode-L image of palette indices, with a tRNS table."""
    img = indices.convert("P")
    flat = [c for rgb in palette for c in rgb]
    img.putpalette(flat)
    buf = io.BytesIO()
    img.save(buf, format="PNG", bits=bits, transparency=bytes(alphas), optimize=False)
    data = buf.getvalue()
    w, h, depth, ctype, names = png_header(data)
    if depth != bits or ctype != 3 or "tRNS" not in names:
        data = minimal_palette_png(indices, palette, alphas, bits)
    return smallest_png(data)


def minimal_palette_png(indices, palette, alphas, bits):
    """Fallback writer for packed palette PNGs when the imaging library won't pack them."""
    w, h = indices.size
    px = indices.load()
    raw = bytearray()
    per_byte = 8 // bits
    for y in range(h):
        raw.append(0)  # filter: none
        for x0 in range(0, w, per_byte):
            b = 0
            for k in range(per_byte):
                v = px[x0 + k, y] if x0 + k < w else 0
                b |= v << (8 - bits * (k + 1))
            raw.append(b)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, bits, 3, 0, 0, 0))
            + chunk(b"PLTE", bytes(c for rgb in palette for c in rgb))
            + chunk(b"tRNS", bytes(alphas))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


# --- 208: close glyph ---------------------------------------------------------------------------

def close_glyph():
    # Two strokes of width 2 along the diagonals of the box (3,5)-(28,28), clipped to the box so
    # no ink falls outside it.
    x0, y0, x1, y1 = 3.0, 5.0, 29.0, 29.0
    half = 1.0

    def stroke(d, s, a, b):
        (ax, ay), (bx, by) = a, b
        dx, dy = bx - ax, by - ay
        n = (dx * dx + dy * dy) ** 0.5
        nx, ny = -dy / n * half, dx / n * half
        # Extend past the box ends; the clip below trims them.
        ex, ey = dx / n * 2, dy / n * 2
        pts = [(ax - ex + nx, ay - ey + ny), (bx + ex + nx, by + ey + ny),
               (bx + ex - nx, by + ey - ny), (ax - ex - nx, ay - ey - ny)]
        d.polygon([(px * s, py * s) for px, py in pts], fill=255)

    def paint(d, s):
        stroke(d, s, (x0, y0), (x1, y1))
        stroke(d, s, (x1, y0), (x0, y1))

    big = Image.new("L", (32 * SS, 32 * SS), 0)
    paint(ImageDraw.Draw(big), SS)
    clip = Image.new("L", big.size, 0)
    ImageDraw.Draw(clip).rectangle([x0 * SS, y0 * SS, x1 * SS - 1, y1 * SS - 1], fill=255)
    big = ImageChops.multiply(big, clip)
    mask = big.resize((32, 32), Image.BOX)

    # Index i carries alpha round(i * 255 / 15) of the one grey: 16 coverage levels fit 4 bits.
    levels = 15
    indices = mask.point(lambda v: int(round(v * levels / 255.0)))
    palette = [GLYPH_GREY] * (levels + 1)
    alphas = [int(round(i * 255 / levels)) for i in range(levels + 1)]
    return encode_palette(indices, palette, alphas, 4)


# --- 209: minimise glyph ------------------------------------------------------------------------

def minimise_glyph():
    indices = Image.new("L", (32, 32), 0)
    ImageDraw.Draw(indices).rectangle([2, 15, 29, 16], fill=1)
    return encode_palette(indices, [(0, 0, 0), GLYPH_GREY], [0, 255], 1)


# --- 210: logo ----------------------------------------------------------------------------------

EMBLEM_W, EMBLEM_H = 58.0, 40.0


def paint_emblem(blue_draw, cyan_draw, s, ox, oy, scale, gap):
    """An abstract emblem: a blue disc bitten by a cyan disc, a transparent gap between them.
    Its box is EMBLEM_W x EMBLEM_H times `scale`, placed at (ox, oy) in pixels."""
    r = 20.0 * scale
    cy = oy + 20.0 * scale
    bx, cx = ox + 20.0 * scale, ox + 38.0 * scale

    def disc(d, x, y, rad, fill):
        d.ellipse([(x - rad) * s, (y - rad) * s, (x + rad) * s - 1, (y + rad) * s - 1], fill=fill)

    disc(blue_draw, bx, cy, r, 255)
    disc(blue_draw, cx, cy, r + gap, 0)
    disc(cyan_draw, cx, cy, r, 255)


def emblem_image(w, h, ox, oy, scale, gap):
    blue = Image.new("L", (w * SS, h * SS), 0)
    cyan = Image.new("L", (w * SS, h * SS), 0)
    paint_emblem(ImageDraw.Draw(blue), ImageDraw.Draw(cyan), SS, ox, oy, scale, gap)
    blue = blue.resize((w, h), Image.BOX)
    cyan = cyan.resize((w, h), Image.BOX)
    return mix_two(blue, BLUE, cyan, CYAN)


def mix_two(mask_a, col_a, mask_b, col_b):
    """Straight-alpha RGBA of two colours with disjoint coverage masks."""
    w, h = mask_a.size
    out = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    pa, pb, po = mask_a.load(), mask_b.load(), out.load()
    for y in range(h):
        for x in range(w):
            a, b = pa[x, y], pb[x, y]
            t = min(255, a + b)
            if t == 0:
                continue
            rgb = tuple(int(round((ca * a + cb * b) / (a + b))) for ca, cb in zip(col_a, col_b))
            po[x, y] = rgb + (t,)
    return out


def wordmark_mask(text, width, height, gap=4):
    """The word's ink `height` px high, letters `gap` px apart and widened so the ink spans
    exactly `width` px."""
    font = ImageFont.truetype(CJK_FONT, 200)
    glyphs = []
    for ch in text:
        im = Image.new("L", (400, 400), 0)
        ImageDraw.Draw(im).text((100, 50), ch, font=font, fill=255, stroke_width=8, stroke_fill=255)
        glyphs.append((im, im.getbbox()))
    top = min(b[1] for _, b in glyphs)
    bottom = max(b[3] for _, b in glyphs)
    natural = [b[2] - b[0] for _, b in glyphs]
    ink = (width - gap * (len(glyphs) - 1)) * SS
    edges = [0]
    for w in natural:
        edges.append(edges[-1] + w)
    big = Image.new("L", (width * SS, height * SS), 0)
    for i, (im, b) in enumerate(glyphs):
        # Integer edges from the running sum keep the last letter ending on the last column.
        left = edges[i] * ink // edges[-1]
        right = edges[i + 1] * ink // edges[-1]
        piece = im.crop((b[0], top, b[2], bottom)).resize((right - left, height * SS), Image.LANCZOS)
        big.paste(piece, (left + i * gap * SS, 0))
    return big.resize((width, height), Image.BOX)


def logo():
    w, h = 220, 48
    img = emblem_image(w, h, 4.0, 4.0, 1.0, 3.0)
    word_cols, word_rows = (71, 217), (7, 40)
    mask = wordmark_mask("Pelkyn", word_cols[1] - word_cols[0] + 1, word_rows[1] - word_rows[0] + 1)
    img.alpha_composite(solid_with_alpha(BLUE, mask), (word_cols[0], word_rows[0]))
    return encode_rgba(img)


# --- 211, 212: progress track and fill ----------------------------------------------------------

def track():
    w, h, r = 448, 13, 6.5

    def paint(d, s):
        d.ellipse([0, 0, 2 * r * s - 1, 2 * r * s - 1], fill=255)
        d.ellipse([(w - 2 * r) * s, 0, w * s - 1, 2 * r * s - 1], fill=255)
        d.rectangle([r * s, 0, (w - r) * s - 1, h * s - 1], fill=255)

    return encode_rgba(solid_with_alpha(TRACK_GREY, coverage(w, h, paint)))


def fill():
    return encode_rgba(Image.new("RGBA", (150, 13), FILL_BLUE + (255,)))


# --- 213, 214: button faces ---------------------------------------------------------------------

def button_face(label):
    w, h = 70, 30
    # Size 14 of this face gives two-character labels an ink box of about 28 x 14 px.
    font = ImageFont.truetype(CJK_FONT, 14)
    ink = Image.new("L", (w * 2, h * 2), 0)
    ImageDraw.Draw(ink).text((10, 10), label, font=font, fill=255)
    box = ink.getbbox()
    ink = ink.crop(box)
    face = Image.new("RGBA", (w, h), WHITE + (255,))
    ImageDraw.Draw(face).rectangle([0, 0, w - 1, h - 1], outline=FACE_BORDER + (255,))
    pos = ((w - ink.size[0]) // 2, (h - ink.size[1]) // 2)
    face.alpha_composite(solid_with_alpha(BLACK, ink), pos)
    return encode_rgba(face)


# --- application icon ---------------------------------------------------------------------------

ICON_SIZES = (256, 128, 64, 48, 40, 32, 24, 20, 16)


def icon_image(n):
    scale = 0.92 * n / EMBLEM_W
    gap = max(3.0 * scale, 1.0)
    ox = (n - EMBLEM_W * scale) / 2
    oy = (n - EMBLEM_H * scale) / 2
    return emblem_image(n, n, ox, oy, scale, gap)


def dib_bytes(img):
    """32-bit icon image: BITMAPINFOHEADER of double height, BGRA rows bottom-up, AND mask."""
    n = img.size[0]
    px = img.load()
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for y in range(n - 1, -1, -1):
        for x in range(n):
            r, g, b, a = px[x, y]
            colour += bytes((b, g, r, a))
    stride = ((n + 31) // 32) * 4
    mask = bytearray()
    for y in range(n - 1, -1, -1):
        row = bytearray(stride)
        for x in range(n):
            if px[x, y][3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + bytes(colour) + bytes(mask)


def app_icon():
    images = []
    for n in ICON_SIZES:
        img = icon_image(n)
        # The large images are stored PNG-compressed (the shells that show them read PNG entries;
        # Windows XP's shows at most 48 px); the small ones as DIBs, which every version reads.
        images.append(encode_rgba(img) if n >= 64 else dib_bytes(img))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(ICON_SIZES, images):
        out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


# --- main ---------------------------------------------------------------------------------------

# id -> (maker, width, height, bit depth, colour type)
IMAGES = {
    208: (close_glyph, 32, 32, 4, 3),
    209: (minimise_glyph, 32, 32, 1, 3),
    210: (logo, 220, 48, 8, 6),
    211: (track, 448, 13, 8, 6),
    212: (fill, 150, 13, 8, 6),
    213: (lambda: button_face("帮助"), 70, 30, 8, 6),
    214: (lambda: button_face("关闭"), 70, 30, 8, 6),
}


def main():
    os.makedirs(PNG_DIR, exist_ok=True)
    for rid, (make, w, h, depth, ctype) in IMAGES.items():
        data = make()
        got = png_header(data)
        assert got[:4] == (w, h, depth, ctype), (rid, got)
        assert ctype != 3 or "tRNS" in got[4], rid
        write_bytes(os.path.join(PNG_DIR, "%d.png" % rid), data)
        print("%d.png %dx%d depth %d type %d, %d bytes" % (rid, w, h, depth, ctype, len(data)))
    ico = app_icon()
    write_bytes(os.path.join(HERE, "app.ico"), ico)
    print("app.ico %d images, %d bytes" % (len(ICON_SIZES), len(ico)))


if __name__ == "__main__":
    main()
