"""Reads a compound file strictly with olefile and prints one line per element:
"d <path>" for a storage, "f <path> <size> <md5>" for a stream, sorted.
Also checks that every storage's directory is an ordered red-black tree."""
import hashlib
import sys

import olefile


def key(name):
    # The format's order: length, then each character upper-cased on its own (simple mappings; exact
    # for the names the tests use).
    return (len(name), "".join(c.upper() if len(c.upper()) == 1 else c for c in name))


def check_tree(ole, sid, lo=None, hi=None):
    """Returns the black height of the subtree at sid."""
    if sid == olefile.NOSTREAM:
        return 1
    e = ole.direntries[sid] or ole._load_direntry(sid)
    if lo is not None and not key(lo) < key(e.name):
        raise SystemExit(f"order broken at {e.name!r}")
    if hi is not None and not key(e.name) < key(hi):
        raise SystemExit(f"order broken at {e.name!r}")
    for child in (e.sid_left, e.sid_right):
        if e.color == 0 and child != olefile.NOSTREAM and ole.direntries[child].color == 0:
            raise SystemExit(f"red node {e.name!r} has a red child")
    left = check_tree(ole, e.sid_left, lo, e.name)
    right = check_tree(ole, e.sid_right, e.name, hi)
    if left != right:
        raise SystemExit(f"black heights differ below {e.name!r}")
    if e.sid_child != olefile.NOSTREAM:
        root = ole.direntries[e.sid_child]
        if root.color != 1:
            raise SystemExit(f"tree below {e.name!r} has a red root")
        check_tree(ole, e.sid_child)
    return left + (1 if e.color == 1 else 0)


def main():
    ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
    if ole.dll_version != 3 or ole.sector_size != 512:
        raise SystemExit("not version 3 with 512-byte sectors")
    check_tree(ole, 0)
    lines = []
    for entry in ole.listdir(streams=True, storages=True):
        path = "/".join(entry)
        if ole.get_type(entry) == olefile.STGTY_STREAM:
            data = ole.openstream(entry).read()
            lines.append(f"f {path} {len(data)} {hashlib.md5(data).hexdigest()}")
        else:
            lines.append(f"d {path}")
    print("\n".join(sorted(lines)))


main()
