"""Checks the header of a mail with Python's email package; exits 1 with the reasons on failure.

usage: check_headers.py MAIL EXPECTED_JSON
EXPECTED_JSON maps header names to what they must hold: address headers (From, To, Cc) a list of
[display name, address] pairs, or null when the header must be absent; Subject its decoded text.
Every header line must be ASCII, at most 998 bytes, and parse without defects.
"""
import json
import sys
from email import policy
from email.parser import BytesParser

raw = open(sys.argv[1], "rb").read()
expected = json.load(open(sys.argv[2], encoding="utf-8"))
problems = []
head = raw.replace(b"\r\n", b"\n").split(b"\n\n", 1)[0]
for line in head.split(b"\n"):
    if len(line) > 998:
        problems.append(f"header line of {len(line)} bytes")
    if any(b >= 0x80 for b in line):
        problems.append(f"8-bit header line: {line!r}")
msg = BytesParser(policy=policy.default).parsebytes(raw)
if msg.defects:
    problems.append(f"message defects: {msg.defects}")
for name, want in expected.items():
    value = msg[name]
    if want is None:
        if value is not None:
            problems.append(f"{name} present: {value!r}")
        continue
    if value is None:
        problems.append(f"{name} missing")
        continue
    if value.defects:
        problems.append(f"{name} defects: {value.defects} in {value!r}")
    if name == "Subject":
        got = str(value)
    else:
        got = [[a.display_name, a.addr_spec] for a in value.addresses]
    if got != want:
        problems.append(f"{name}: got {got!r}, want {want!r}")
if problems:
    print("\n".join(problems), file=sys.stderr)
    sys.exit(1)
