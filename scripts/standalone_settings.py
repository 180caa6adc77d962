#!/usr/bin/env python3
"""Writes the standalone program's settings file with a plug-in state that names a video and a
sample and sets some parameters, so that the program starts with them loaded, as if the user had
loaded them and quit.

usage: standalone_settings.py SETTINGS_FILE VIDEO SAMPLE [id=value ...]

The state is what the processor saves: its parameter tree as JUCE binary XML ("VC2!", the 32-bit
little-endian length, the XML, a zero byte); parameters left out keep their defaults. The
settings file stores it in JUCE's own base64 form: the byte count, a dot, then 6-bit groups taken
from the least significant bits up, written with JUCE's alphabet.
"""
import struct
import sys
from xml.sax.saxutils import quoteattr

ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data: bytes) -> str:
    bits = int.from_bytes(data, "little")
    chars = (len(data) * 8 + 5) // 6
    return str(len(data)) + "." + "".join(ALPHABET[(bits >> (6 * i)) & 63] for i in range(chars))


def state(video: str, sample: str, values: dict) -> bytes:
    params = "".join('<PARAM id=%s value=%s/>' % (quoteattr(k), quoteattr(v)) for k, v in values.items())
    xml = "<Corvalune videoPath=%s samplePath=%s>%s</Corvalune>" % (quoteattr(video), quoteattr(sample), params)
    text = xml.encode("utf-8")
    return b"VC2!" + struct.pack("<I", len(text)) + text + b"\0"


def main() -> None:
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    settings, video, sample = sys.argv[1:4]
    values = dict(arg.split("=", 1) for arg in sys.argv[4:])
    encoded = juce_base64(state(video, sample, values))
    with open(settings, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n')
        f.write('  <VALUE name="filterState" val=%s/>\n' % quoteattr(encoded))
        f.write("</PROPERTIES>\n")


if __name__ == "__main__":
    main()
