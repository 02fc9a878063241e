#!/usr/bin/env python3
"""Cuts the zero-filled tail of a PE image's last section out of the file.

GNU ld writes a section's zero-filled part (the static buffers) into the file
when the section also holds initialised data. The loader zero-fills whatever
lies between a section's raw data and its virtual size, so those bytes need no
file space: this shrinks the last section's SizeOfRawData to its last non-zero
byte, rounded up to FileAlignment, and truncates the file to match. It then
recomputes the checksum and refuses images whose headers it does not find
consistent, so that a broken layout fails the build instead of the loader.

Usage: trim_pe_tail.py IMAGE
"""
import struct
import sys


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def fail(message):
    sys.exit("trim_pe_tail: " + message)


def pe_checksum(data):
    """The optional header's CheckSum of an image whose CheckSum field is 0."""
    total = 0
    padded = data + b"\0" * (len(data) & 1)
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def main(path):
    data = bytearray(open(path, "rb").read())
    if data[:2] != b"MZ":
        fail("no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        fail("no PE signature")
    sections, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    opt = pe + 24
    if struct.unpack_from("<H", data, opt)[0] != 0x10B:
        fail("not a PE32 image")
    section_alignment, file_alignment = struct.unpack_from("<II", data, opt + 32)
    size_of_image, size_of_headers = struct.unpack_from("<II", data, opt + 56)
    checksum_offset = opt + 64
    table = opt + optional_size

    if file_alignment < 512 or section_alignment < file_alignment:
        fail("alignments %#x/%#x are not those of a normal image" % (section_alignment, file_alignment))
    if size_of_headers % file_alignment or table + 40 * sections > size_of_headers:
        fail("SizeOfHeaders %#x is not consistent" % size_of_headers)

    rows = []
    for i in range(sections):
        at = table + 40 * i
        vsize, va, raw_size, raw_ptr = struct.unpack_from("<IIII", data, at + 8)
        rows.append((at, vsize, va, raw_size, raw_ptr))
        if va % section_alignment or raw_ptr % file_alignment or raw_size % file_alignment:
            fail("section %d is not aligned" % i)
    # The loader wants the sections back to back in memory, in order.
    expected_va = align_up(size_of_headers, section_alignment)
    for i, (_, vsize, va, raw_size, _) in enumerate(sorted(rows, key=lambda row: row[2])):
        if va != expected_va:
            fail("section %d starts at %#x, expected %#x" % (i, va, expected_va))
        expected_va = align_up(va + max(vsize, raw_size), section_alignment)
    end_of_image = align_up(max(va + max(vsize, raw_size) for _, vsize, va, _, _ in rows), section_alignment)
    if size_of_image != end_of_image:
        fail("SizeOfImage %#x, expected %#x" % (size_of_image, end_of_image))

    last = max(rows, key=lambda row: row[4])
    at, vsize, va, raw_size, raw_ptr = last
    if raw_ptr + raw_size != len(data):
        fail("the last section does not end the file")
    used = raw_size
    while used and data[raw_ptr + used - 1] == 0:
        used -= 1
    new_raw_size = align_up(used, file_alignment)
    removed = raw_size - new_raw_size
    if removed:
        struct.pack_into("<I", data, at + 16, new_raw_size)
        if new_raw_size == 0:
            struct.pack_into("<I", data, at + 20, 0)
        # The section's raw data counted as initialised data; its cut tail
        # is now uninitialised.
        initialised, uninitialised = struct.unpack_from("<II", data, opt + 8)
        struct.pack_into("<II", data, opt + 8, max(initialised - removed, 0), uninitialised + removed)
        del data[len(data) - removed:]
    struct.pack_into("<I", data, checksum_offset, 0)
    struct.pack_into("<I", data, checksum_offset, pe_checksum(bytes(data)))
    open(path, "wb").write(data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
