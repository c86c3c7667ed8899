"""Prints the merged events of a Standard MIDI File as mido merges them: one line per channel message
("<tick> msg <hex bytes>") and tempo change ("<tick> tempo <us per quarter>"), ticks absolute."""
import sys

import mido

tick = 0
for msg in mido.merge_tracks(mido.MidiFile(sys.argv[1]).tracks):
    tick += msg.time
    if msg.is_meta:
        if msg.type == "set_tempo":
            print(tick, "tempo", msg.tempo)
    elif msg.type != "sysex":
        print(tick, "msg", " ".join("%02x" % b for b in msg.bytes()))
