"""Checks a received report mail with Python's email package; exits 1 with the reasons on failure.

usage: check_report_mail.py MAIL PAGE HEADER_GIF [CHART_GIF CHART_NAME]
PAGE is the HTML page as it should arrive (after the cid: rewriting), with CR LF line ends as mail text
has them; every part must decode to exactly its input.
"""
import sys
from email import policy
from email.parser import BytesParser

problems = []


def check(cond, what):
    if not cond:
        problems.append(what)
    return cond


def all_defects(part):
    found = list(part.defects)
    for name, value in part.items():
        found += [f"{name}: {d!r}" for d in getattr(value, "defects", ())]
    return found


def main():
    mail, page, header_gif = sys.argv[1:4]
    chart_gif, chart_name = (sys.argv[4], sys.argv[5]) if len(sys.argv) > 5 else (None, None)
    raw = open(mail, "rb").read()
    msg = BytesParser(policy=policy.default).parsebytes(raw)
    for p in msg.walk():
        check(not all_defects(p), f"defects in {p.get_content_type()}: {all_defects(p)}")
    for line in raw.split(b"\r\n"):
        check(len(line) <= 998, f"line of {len(line)} bytes")
    check(msg["MIME-Version"] == "1.0", "MIME-Version")
    check(msg.get_content_type() == "multipart/mixed", f"root is {msg.get_content_type()}")
    kids = list(msg.iter_parts())
    if not check(len(kids) == 1 and kids[0].get_content_type() == "multipart/related", "mixed holds one related"):
        return
    related = list(kids[0].iter_parts())
    want = ["multipart/alternative", "image/gif"] + (["image/gif"] if chart_gif else [])
    if not check([p.get_content_type() for p in related] == want, f"related holds {[p.get_content_type() for p in related]}"):
        return
    alternative = list(related[0].iter_parts())
    if not check([p.get_content_type() for p in alternative] == ["text/plain", "text/html"], "alternative parts"):
        return
    plain, html = alternative
    check(plain.get_payload(decode=True) == b"Your client does not support HTML. Sorry.\r\n\r\n", "plain text")
    check(html["Content-Transfer-Encoding"] == "quoted-printable", "html declared quoted-printable")
    check(html.get_content_charset() == "utf-8", "html charset")
    got = html.get_payload(decode=True)
    expected = open(page, "rb").read()
    # The page is UTF-8: read as its declared charset, the mail must give exactly the page's text.
    check(html.get_content() == expected.decode("utf-8"), "html text differs from the page's text")
    if not check(got == expected, "html differs from the page"):
        for i, (a, b) in enumerate(zip(got, expected)):
            if a != b:
                problems.append(f"first difference at byte {i}: {got[max(0, i-40):i+40]!r} vs {expected[max(0, i-40):i+40]!r}")
                break
        problems.append(f"lengths {len(got)} vs {len(expected)}")
    images = [(header_gif, "trafalyxheader.gif")]
    if chart_gif:
        images.insert(0, (chart_gif, chart_name))
    for part, (path, name) in zip(related[1:], images):
        check(part["Content-ID"] == f"<{name}>", f"Content-ID {part['Content-ID']} for {name}")
        check(part.get_payload(decode=True) == open(path, "rb").read(), f"image {name} differs")
        check(f"cid:{name}".encode() in got, f"html lacks cid:{name}")


main()
if problems:
    print("\n".join(problems), file=sys.stderr)
    sys.exit(1)
print("OK")
