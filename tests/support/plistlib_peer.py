#!/usr/bin/env python3
"""An independent peer for the cache file: Python's own binary property-list code.

  plistlib_peer.py write VARIANT FILE   writes a cache file with plistlib and prints the
                                        entries it holds, one line each, sorted by key
  plistlib_peer.py read FILE            parses FILE with plistlib, checks that it has exactly
                                        the cache file's structure, and prints its entries,
                                        one line each, in file order

An entry line is KEYHEX<TAB>BYTES<TAB>complete|incomplete<TAB>DATEBITS, DATEBITS being the
date's 8 bytes in hex. plistlib turns dates into datetimes with microseconds only, so the
reader takes the raw 8 bytes of each date object from the file as well, and checks that
plistlib's datetime agrees with them.
"""
import datetime
import hashlib
import plistlib
import struct
import sys

EPOCH = datetime.datetime(2001, 1, 1)


def seconds(date):
    # Exactly the double plistlib writes for a datetime.
    return (date - EPOCH).total_seconds()


def date_bits(value):
    return struct.pack(">d", value).hex()


def key(path):
    return hashlib.sha256(path.encode()).digest()


def line(k, size, date_hex):
    state = "incomplete" if size["incomplete"] else "complete"
    return f"{k.hex()}\t{size['bytes']}\t{state}\t{date_hex}"


def sample_entries():
    """Entries whose integers take every width plistlib writes and whose dates have
    fractions, lie before 2001 and lie in the future."""
    dates = [
        datetime.datetime(2026, 12, 20, 1, 2, 3, 456789),
        datetime.datetime(1991, 5, 17, 12, 0, 0, 1),
        datetime.datetime(2031, 1, 1),
        datetime.datetime(2001, 1, 1),
        datetime.datetime(2026, 11, 30, 23, 59, 59, 999999),
        datetime.datetime(2020, 2, 29, 6, 30),
    ]
    sizes = [0, 200, 65535, 4294967295, 4294967296, 9223372036854775807]
    return [
        (key(f"/home/user/folder {i}"), {"bytes": b, "incomplete": i % 2 == 1}, d)
        for i, (b, d) in enumerate(zip(sizes, dates))
    ]


def write(variant, path):
    entries = sample_entries()
    top = []
    expected = {}
    sort_keys = True
    if variant == "sorted":
        for k, size, date in entries:
            top += [k, {"size": dict(size), "date": date}]
            expected[k] = line(k, size, date_bits(seconds(date)))
    elif variant == "unsorted":
        sort_keys = False
        for k, size, date in entries:
            # Members in the opposite of sorted order.
            value = {"date": date, "size": {"incomplete": size["incomplete"], "bytes": size["bytes"]}}
            top += [k, value]
            expected[k] = line(k, size, date_bits(seconds(date)))
    elif variant == "shared":
        # plistlib writes one object for one Python object: the first three entries share a
        # whole value, the next ones share only their "size" dictionary.
        k0, size0, date0 = entries[0]
        value = {"size": dict(size0), "date": date0}
        for k, _, _ in entries[:3]:
            top += [k, value]
            expected[k] = line(k, size0, date_bits(seconds(date0)))
        shared_size = {"bytes": 4096, "incomplete": False}
        for k, _, date in entries[3:]:
            top += [k, {"size": shared_size, "date": date}]
            expected[k] = line(k, shared_size, date_bits(seconds(date)))
    elif variant == "repeated":
        # A key that occurs twice: the later value counts.
        k0, size0, date0 = entries[0]
        k1, size1, date1 = entries[1]
        top = [k0, {"size": dict(size0), "date": date0}, k1, {"size": dict(size1), "date": date1},
               k0, {"size": dict(size1), "date": date1}]
        expected[k0] = line(k0, size1, date_bits(seconds(date1)))
        expected[k1] = line(k1, size1, date_bits(seconds(date1)))
    else:
        sys.exit(f"unknown variant {variant}")
    with open(path, "wb") as f:
        plistlib.dump(top, f, fmt=plistlib.FMT_BINARY, sort_keys=sort_keys)
    for k in sorted(expected):
        print(expected[k])


class RawDate:
    def __init__(self, raw):
        self.raw = raw


class RawDateParser(plistlib._BinaryPlistParser):
    """plistlib's parser, except that dates come back as their 8 raw bytes."""

    def _read_object(self, ref):
        self._fp.seek(self._object_offsets[ref])
        if self._fp.read(1) == b"\x33":
            return RawDate(self._fp.read(8))
        return super()._read_object(ref)


def fail(message):
    sys.exit(f"not a cache file: {message}")


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"bplist00"):
        fail("not binary")
    top = plistlib.loads(data, fmt=plistlib.FMT_BINARY)
    import io
    raw_top = RawDateParser(dict).parse(io.BytesIO(data))
    if not isinstance(top, list) or len(top) % 2:
        fail("top level is not an array of even length")
    for i in range(0, len(top), 2):
        k, value = top[i], top[i + 1]
        if not isinstance(k, bytes) or len(k) != 32:
            fail(f"element {i} is not data of 32 bytes")
        if not isinstance(value, dict) or set(value) != {"size", "date"}:
            fail(f"element {i + 1} is not a dictionary of size and date")
        size, date = value["size"], value["date"]
        if not isinstance(size, dict) or set(size) != {"bytes", "incomplete"}:
            fail(f"size of element {i + 1} is not a dictionary of bytes and incomplete")
        if type(size["bytes"]) is not int or type(size["incomplete"]) is not bool:
            fail(f"size of element {i + 1} has members of the wrong type")
        if not isinstance(date, datetime.datetime):
            fail(f"date of element {i + 1} is not a date")
        raw = raw_top[i + 1]["date"].raw
        (exact,) = struct.unpack(">d", raw)
        if abs(seconds(date) - exact) > 1e-6:
            fail(f"date of element {i + 1}: plistlib reads {date}, the file holds {exact}")
        print(line(k, size, raw.hex()))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
