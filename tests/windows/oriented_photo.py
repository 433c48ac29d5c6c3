"""The photo of the interoperability run, with cjpeg and djpeg.

make OUT.jpg: a 3000x2000 JPEG, red above and blue below as stored, with
EXIF orientation 6 (shown turned a quarter clockwise: red on the right).
check IN.jpg: the received photo is 1280x1920 with red on the right and blue
on the left, that is, upright.
"""
import struct
import subprocess
import sys

WIDTH, HEIGHT = 3000, 2000
RED, BLUE = (220, 30, 30), (30, 30, 220)


def exif_orientation_segment(orientation):
    # Little-endian TIFF header, one IFD entry: tag 274, SHORT, count 1.
    tiff = b"II*\x00" + struct.pack("<I", 8)
    tiff += struct.pack("<H", 1) + struct.pack("<HHIHH", 274, 3, 1, orientation, 0)
    tiff += struct.pack("<I", 0)
    body = b"Exif\x00\x00" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def make(path):
    row_red = bytes(RED) * WIDTH
    row_blue = bytes(BLUE) * WIDTH
    ppm = b"P6 %d %d 255\n" % (WIDTH, HEIGHT)
    ppm += row_red * (HEIGHT // 2) + row_blue * (HEIGHT - HEIGHT // 2)
    jpeg = subprocess.run(["cjpeg", "-quality", "90"], input=ppm, capture_output=True,
                          check=True).stdout
    assert jpeg[:2] == b"\xff\xd8"
    with open(path, "wb") as out:
        out.write(jpeg[:2] + exif_orientation_segment(6) + jpeg[2:])


def read_ppm(data):
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    assert fields[0] == b"P6", fields[0]
    return int(fields[1]), int(fields[2]), data[at + 1:]


def near(pixel, colour):
    return all(abs(a - b) < 60 for a, b in zip(pixel, colour))


def check(path):
    ppm = subprocess.run(["djpeg", "-pnm", path], capture_output=True, check=True).stdout
    width, height, pixels = read_ppm(ppm)

    def at(x, y):
        offset = (y * width + x) * 3
        return tuple(pixels[offset:offset + 3])

    left, right = at(width // 4, height // 2), at(width * 3 // 4, height // 2)
    print("received %dx%d, left %s, right %s" % (width, height, left, right))
    return (width, height) == (1280, 1920) and near(left, BLUE) and near(right, RED)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        sys.exit(0 if check(sys.argv[2]) else 1)
