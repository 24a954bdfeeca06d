#!/usr/bin/env python3
"""Writes the crafted images of crashers/ that this script owns (see README.md).

Each one is small and must fail with the decode message, fast and without
allocating the picture it declares. Run from anywhere; it rewrites its files
in crashers/ next to it and touches no other file there.
"""
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "crashers")


def segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def grey_jpeg(width, height, scan_bytes):
    """Baseline grey JPEG whose Huffman tables hold one code each: DC
    difference 0 and end of block, one bit apiece, so that every zero byte of
    scan data is four flat blocks."""
    out = b"\xFF\xD8"
    out += segment(0xDB, b"\x00" + bytes([1] * 64))
    out += segment(0xC0, b"\x08" + struct.pack(">HH", height, width) + b"\x01\x01\x11\x00")
    counts = bytes([1] + [0] * 15)
    out += segment(0xC4, b"\x00" + counts + b"\x00")  # DC table 0: category 0
    out += segment(0xC4, b"\x10" + counts + b"\x00")  # AC table 0: end of block
    out += segment(0xDA, b"\x01\x01\x00\x00\x3F\x00")
    return out + scan_bytes + b"\xFF\xD9"


def png(width, height, colour_type, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows, 9)) +
            chunk(b"IEND", b""))


def tiff(width, height, strip):
    """Little-endian RGB TIFF, 8 bits, one uncompressed strip."""
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 2),
               (273, 4, 1, 0), (277, 3, 1, 3), (278, 4, 1, height), (279, 4, 1, len(strip))]
    ifd_size = 2 + 12 * len(entries) + 4
    strip_at = 8 + ifd_size
    out = b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = strip_at
        packed = struct.pack("<H", value) + b"\x00\x00" if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, count) + packed
    return out + b"\x00" * 4 + strip


def gif(screen_w, screen_h):
    """A logical screen with one 1 x 1 frame on it."""
    out = b"GIF89a" + struct.pack("<HH", screen_w, screen_h) + b"\x80\x00\x00" + b"\x00\x00\x00\xff\xff\xff"
    out += b"\x2c" + struct.pack("<HHHH", 0, 0, 1, 1) + b"\x00"
    out += b"\x02\x02\x44\x01\x00"  # LZW: clear, index 0, end
    return out + b"\x3b"


def flat_webp(width, height):
    """Lossless WebP whose five prefix codes each hold one symbol, so that
    every pixel costs no bit at all: a grey picture of any size in 30 bytes."""
    bits = []

    def put(value, count):
        bits.extend((value >> i) & 1 for i in range(count))

    put(0x2F, 8)
    put(width - 1, 14)
    put(height - 1, 14)
    put(0, 1)  # no alpha
    put(0, 3)  # version
    put(0, 1)  # no transform
    put(0, 1)  # no colour cache
    put(0, 1)  # no meta prefix codes
    for symbol in (0x80, 0x80, 0x80, 0xFF):  # green, red, blue, alpha
        put(1, 1)  # simple code
        put(0, 1)  # one symbol
        put(1, 1)  # of 8 bits
        put(symbol, 8)
    put(1, 1)
    put(0, 1)
    put(0, 1)  # distance code: one symbol of 1 bit
    put(0, 1)
    data = bytes(sum(bit << i for i, bit in enumerate(bits[n:n + 8])) for n in range(0, len(bits), 8))
    if len(data) % 2:
        data += b"\x00"
    chunk = b"VP8L" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk


def progressive_grey_jpeg(width, height, dc_bytes, padding=0, ac_bytes=None):
    """Progressive grey JPEG: a DC scan whose tables code every block in one
    bit (DC difference 0), optionally a comment of padding bytes before the
    frame, and, with ac_bytes, the start of an AC scan cut off after that
    many bytes (no end marker)."""
    out = b"\xFF\xD8"
    if padding:
        out += segment(0xFE, bytes(padding))
    out += segment(0xDB, b"\x00" + bytes([1] * 64))
    out += segment(0xC2, b"\x08" + struct.pack(">HH", height, width) + b"\x01\x01\x11\x00")
    counts = bytes([1] + [0] * 15)
    out += segment(0xC4, b"\x00" + counts + b"\x00")  # DC table 0: category 0
    out += segment(0xDA, b"\x01\x01\x00\x00\x00\x00") + bytes(dc_bytes)  # Ss 0, Se 0: DC first
    if ac_bytes is None:
        return out + b"\xFF\xD9"
    out += segment(0xC4, b"\x10" + counts + b"\x00")  # AC table 0: end of band
    return out + segment(0xDA, b"\x01\x01\x00\x01\x3F\x00") + bytes(ac_bytes)


def padded_webp(webp, padding):
    body = webp[12:] + b"JUNK" + struct.pack("<I", padding) + bytes(padding)
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WEBP" + body


def bmp(width, height, bpp, compression, pixels, palette=b""):
    """Windows 3.x BMP with a 40-byte header."""
    offset = 14 + 40 + len(palette)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, compression, len(pixels), 2835, 2835,
                         len(palette) // 4, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + header + palette + pixels


def psd(width, height, image_data):
    """RGB PSD, 8 bits, raw image data (compression 0)."""
    out = b"8BPS" + struct.pack(">H", 1) + bytes(6) + struct.pack(">HIIHH", 3, height, width, 8, 3)
    out += struct.pack(">I", 0) * 3  # colour mode data, resources, layers: empty
    return out + struct.pack(">H", 0) + image_data


FILES = {
    # 1 kB that claims 20000 x 20000 and ends with an end marker.
    "jpeg-bomb-eoi.jpg": grey_jpeg(20000, 20000, bytes(1024 - 100)),
    # 64 x 64 needs 64 blocks (16 bytes); 4 bytes then the end marker.
    "jpeg-short-scan-eoi.jpg": grey_jpeg(64, 64, bytes(4)),
    # 16384 x 16384 flat grey, valid, from 30 bytes.
    "webp-flat-16384.webp": flat_webp(16384, 16384),
    # 20000 x 20000 RGB TIFF with a strip of 64 bytes.
    "tiff-bomb-strip.tif": tiff(20000, 20000, bytes(64)),
    # A 20000 x 20000 screen with one dot on it.
    "gif-bomb-screen.gif": gif(20000, 20000),
    # 20000 x 20000 RGB whose image data is three rows.
    "png-bomb-idat.png": png(20000, 20000, 2, bytes(3 * (1 + 3 * 20000))),
    # 64 bytes of RLE8 that declare 20000 x 20000: one run, then end of bitmap.
    "bmp-rle8-bomb.bmp": bmp(20000, 20000, 8, 1, b"\xFF\x00\x00\x01", b"\x00\x00\x00\x00"),
    # 20000 x 20000 at 24 bits with 64 bytes of rows.
    "bmp-rgb-bomb.bmp": bmp(20000, 20000, 24, 0, bytes(64)),
    # Progressive 16000 x 16000 with 16 bytes of DC data, padded by a 64 kB comment.
    "jpeg-progressive-padded.jpg": progressive_grey_jpeg(16000, 16000, 16, padding=65000),
    # Progressive 4096 x 4096: the whole DC scan, then an AC scan cut off after 100 bytes.
    "jpeg-progressive-cut.jpg": progressive_grey_jpeg(4096, 4096, 4096 * 4096 // 64 // 8, ac_bytes=100),
    # The 20000 x 20000 screen again, padded by 100 kB of comment blocks.
    "gif-bomb-padded.gif": gif(20000, 20000)[:-1] + b"\x21\xfe" + b"\xff" * 1 + bytes(255) +
                           (b"\xff" + bytes(255)) * 400 + b"\x00\x3b",
    # The flat 16384 x 16384 WebP padded by an unknown chunk of 4 kB.
    "webp-flat-padded.webp": padded_webp(flat_webp(16384, 16384), 4096),
    # 20000 x 20000 RGB PSD with 64 bytes of raw image data.
    "psd-bomb-raw.psd": psd(20000, 20000, bytes(64)),
}

if __name__ == "__main__":
    os.makedirs(HERE, exist_ok=True)
    for name, data in FILES.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
        print(name, len(data))
