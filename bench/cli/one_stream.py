#!/usr/bin/env python3
"""one_stream.py FILE.png LEVEL: the size of a PNG's image data as written,
against the same filtered rows compressed as one zlib stream at LEVEL with
the strategy PNG writers use for filtered rows (what a single-threaded
encoder with the same filters would write). Prints both and the overhead."""
import struct
import sys
import zlib


def idat_stream(path):
    with open(path, "rb") as f:
        data = f.read()
    pos, stream = 8, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            stream.append(data[pos + 8:pos + 8 + length])
        pos += 12 + length
    return b"".join(stream)


def main():
    path, level = sys.argv[1], int(sys.argv[2])
    written = idat_stream(path)
    rows = zlib.decompress(written)
    one = zlib.compressobj(level, zlib.DEFLATED, 15, 8, zlib.Z_FILTERED)
    single = len(one.compress(rows) + one.flush())
    print(f"written {len(written)} bytes, one stream {single} bytes, "
          f"{100.0 * (len(written) - single) / single:+.2f} %")


if __name__ == "__main__":
    main()
