#!/usr/bin/env python3
"""Checks an SVG the command line wrote: it parses as XML, holds nothing that
runs or loads (scripts, event handlers, links, external references), and a
real renderer (rsvg-convert) draws it into a PNG with pixels besides the
background. Prints each text and title it holds and the PNG's size.

Usage: check_svg.py FILE.svg OUT.png
"""
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
import zlib

SVG = "{http://www.w3.org/2000/svg}"


def fail(message):
    print("check_svg: " + message, file=sys.stderr)
    sys.exit(1)


def check_standalone(root):
    if root.tag != SVG + "svg":
        fail("the root is " + root.tag)
    for element in root.iter():
        name = element.tag.replace(SVG, "")
        if name in ("script", "foreignObject", "image", "use", "a", "iframe"):
            fail("an element that runs or loads: " + name)
        for attribute, value in element.attrib.items():
            if attribute.lower().startswith("on"):
                fail("an event handler: " + attribute)
            if "href" in attribute.lower():
                fail("a link: " + attribute)
            if "url(" in value or "javascript:" in value:
                fail("an external reference: " + value)


def png_pixels(path):
    """Width, height and rows of pixels (tuples of bytes) of an 8-bit PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        fail("a PNG this check does not read: depth %d colour %d" % (depth, colour))
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                guess = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[x] = (line[x] + guess) & 0xFF
        rows.append([bytes(line[i:i + channels]) for i in range(0, stride, channels)])
        previous = line
    return width, height, rows


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    svg, png = sys.argv[1], sys.argv[2]
    root = ET.parse(svg).getroot()
    check_standalone(root)
    for element in root.iter():
        name = element.tag.replace(SVG, "")
        if name in ("text", "title"):
            print("%s: %s" % (name, element.text or ""))
    renderer = shutil.which("rsvg-convert")
    if renderer is None:
        fail("rsvg-convert is missing (scripts/install-dependencies installs it)")
    subprocess.run([renderer, "--format=png", "--output", png, svg], check=True)
    width, height, rows = png_pixels(png)
    background = rows[0][0]
    drawn = sum(1 for row in rows for pixel in row if pixel != background)
    print("png: %dx%d drawn=%d" % (width, height, drawn))
    if drawn < 1000:
        fail("the rendered image is almost blank: %d pixels drawn" % drawn)


if __name__ == "__main__":
    main()
