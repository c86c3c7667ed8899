"""A real SMTP server for the tests: aiosmtpd on 127.0.0.1, recording every message it accepts.

usage: smtp_sink.py PORT OUTDIR [REFUSE...]
Each message becomes OUTDIR/N.eml (the content as received, dots removed) and OUTDIR/N.json (the
envelope). Recipients listed after OUTDIR are refused with 550, and a message whose content holds
REFUSE_MARK with 554 after its data. The server runs until it is killed.
"""
import json
import os
import signal
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP


REFUSE_MARK = b"refuse-this-message"


class Recorder:
    def __init__(self, outdir, refused):
        self.outdir = outdir
        self.refused = set(refused)
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refused:
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if REFUSE_MARK in envelope.original_content:
            return "554 5.7.1 Message refused by content policy"
        self.count += 1
        base = os.path.join(self.outdir, str(self.count))
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json", "w") as f:
            json.dump({"helo": session.host_name, "mail_from": envelope.mail_from,
                       "rcpt_tos": envelope.rcpt_tos}, f)
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 Message accepted for delivery"


class Sink(Controller):
    def factory(self):
        # Large report mails; the line limit stays the standard one, so long lines are refused.
        return SMTP(self.handler, data_size_limit=200 * 1024 * 1024)


def main():
    port, outdir, refused = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    controller = Sink(Recorder(outdir, refused), hostname="127.0.0.1", port=port)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
