#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz harnesses: a few valid inputs, and a few that
are one fault away from valid, so that the fuzzers start at every branch of the
decoders instead of at the magic numbers. Run once after a change to a wire format:
    tools/make-fuzz-corpus.py
and commit what it writes under tests/osc/fuzz/corpus, tests/framesharing/fuzz/corpus and
tests/types/fuzz/corpus.
"""
import pathlib
import struct

root = pathlib.Path(__file__).resolve().parent.parent


def write(folder, cases):
    out = root / folder
    out.mkdir(parents=True, exist_ok=True)
    for old in out.iterdir():
        old.unlink()
    for name, data in cases.items():
        (out / name).write_bytes(data)


# OSC 1.0: strings padded with zeros to four bytes, big-endian numbers.
def osc_string(text):
    b = text.encode() + b"\0"
    return b + b"\0" * (-len(b) % 4)


def osc_blob(data):
    return struct.pack(">i", len(data)) + data + b"\0" * (-len(data) % 4)


def message(address, tags, *args):
    return osc_string(address) + osc_string("," + tags) + b"".join(args)


def bundle(*elements, timetag=1):
    return b"#bundle\0" + struct.pack(">Q", timetag) + b"".join(
        struct.pack(">i", len(e)) + e for e in elements)


every_tag = message("/kesu/all", "ifdhsTFN", struct.pack(">i", -7), struct.pack(">f", 0.5),
                    struct.pack(">d", 1e300), struct.pack(">q", -2**40), osc_string("text"))
write("tests/osc/fuzz/corpus", {
    "message-int": message("/a", "i", struct.pack(">i", 1)),
    "message-every-tag": every_tag,
    "message-no-arguments": message("/kesu/bang", ""),
    "bundle-two": bundle(message("/x", "f", struct.pack(">f", 1.0)), every_tag),
    "bundle-nested": bundle(bundle(message("/deep", "s", osc_string("in")))),
    # One fault each.
    "near-blob-unsupported": message("/b", "b", osc_blob(b"\1\2\3")),
    "near-blob-size-past-end": message("/b", "b", struct.pack(">i", 0x7ffffffc)),
    "near-string-unterminated": osc_string("/s") + osc_string(",s") + b"abcd",
    "near-bundle-element-past-end": bundle(message("/a", ""))[:-4],
    "near-bundle-element-odd-size": b"#bundle\0" + b"\0" * 8 + struct.pack(">i", 3) + b"/a\0\0",
    "near-no-type-tags": osc_string("/a") + struct.pack(">i", 1),
})

# Frame sharing: little-endian, magic "KFS1", then the type; sizes fixed per type.
MAGIC, REQUEST, HELLO, RING, FRAME = 0x3153464B, 1, 2, 3, 4
UUID_FIELD, NAME_FIELD, HEADER_PAGE = 40, 256, 4096


def field(text, size):
    b = text.encode()
    return b + b"\0" * (size - len(b))


def request(mode):
    return struct.pack("<III", MAGIC, REQUEST, mode)


def hello(uuid, server, application, announced=1_700_000_000_000_000_000):
    return struct.pack("<IIQ", MAGIC, HELLO, announced) + field(uuid, UUID_FIELD) + \
        field(server, NAME_FIELD) + field(application, NAME_FIELD)


def ring(width, height, slots, stride=None, offsets=None, mapping=None):
    stride = width * 4 if stride is None else stride
    slot_bytes = (stride * height + 4095) & ~4095
    if offsets is None:
        offsets = [HEADER_PAGE + i * slot_bytes for i in range(slots)]
    offsets = (offsets + [0, 0, 0])[:3]
    mapping = HEADER_PAGE + slots * slot_bytes if mapping is None else mapping
    return struct.pack("<IIIIIIIIQQQQ", MAGIC, RING, 1, width, height, stride, slots, 0,
                       mapping, *offsets)


def frame(slot, sequence, timestamp):
    return struct.pack("<IIIIQq", MAGIC, FRAME, slot, 0, sequence, timestamp)


write("tests/framesharing/fuzz/corpus", {
    "request-probe": request(1),
    "request-receive": request(2),
    "hello": hello("6F1C2A4E-0000-4000-8000-00000000CAFE", "kesu-send", "kesu-publish"),
    "ring-1080p": ring(1920, 1080, 3),
    "ring-smallest": ring(1, 1, 2),
    "ring-largest": ring(8192, 8192, 3),
    "frame": frame(2, 41, 1_700_000_000_000_000_000),
    # One fault each.
    "near-request-mode": request(3),
    "near-hello-unterminated": hello("u", "n" * NAME_FIELD, "a"),
    "near-ring-offset-wraps": ring(640, 360, 3, offsets=[2**64 - 100, 4096, 2**20]),
    "near-ring-stride-wraps": ring(640, 360, 3, stride=0xffffffff, mapping=2**36),
    "near-ring-over-header": ring(640, 360, 2, offsets=[8, 4096 + 921600]),
    "near-frame-long": frame(0, 1, 1) + b"\0",
    "near-short": struct.pack("<IHB", MAGIC, FRAME, 0),
})

# Port value texts: the type index (node_table.h), then the JSON text.
type_texts = {
    "list-real": (0, '[3,0.01,"nan",-1e300]'),
    "real": (1, "0.69999999999999996"),
    "image": (2, '{"pointer":1}'),
    "blend-mode": (3, '"difference"'),
    "boolean": (4, "true"),
    "blur-shape": (5, '"linear"'),
    "video-frame": (6, '{"image":null,"timestamp":1.5,"duration":0.04}'),
    "point": (7, '{"x":-0.10000000149011612,"y":0}'),
    "integer": (8, "5000"),
    "list-video-frame": (9, '[{"timestamp":0,"duration":0},null]'),
    "osc-message": (10, '{"address":"\\/kesu\\/amp","data":[1.5,"yes",true,null],"types":["float32","auto"]}'),
    "text": (11, '"KESU-IN \\u00e9"'),
    "osc-output": (12, '{"name":"KESU-OUT","ipAddress":"127.0.0.1","port":1234}'),
    "color": (13, '{"r":1,"g":1,"b":1,"a":1}'),
    "list-osc-message": (14, '[{"address":"\\/a","data":[2]},null]'),
    "osc-type": (15, '"float32"'),
    "server": (16, '{"serverUUID":"AB-12","serverName":"kesu-send","applicationName":"App","useWildcard":true}'),
    "osc-input": (17, '{"name":"KESU-IN","port":5000}'),
    "sizing-mode": (18, '"stretch"'),
    "color-sample": (19, '"average"'),
    # One fault each.
    "near-real-past-64-bits": (1, "-184467440737095516160"),
    "near-point-float-past-int64": (7, '{"x":-9999999980506447872,"y":1e999}'),
    "near-integer-comment": (8, "500 //"),
    "near-text-unterminated": (11, '"abc'),
    "near-message-wrong-members": (10, '{"address":42,"data":{},"types":7}'),
    "near-list-trailing-comma": (0, "[1,2,]"),
}
write("tests/types/fuzz/corpus", {name: bytes([t]) + text.encode() for name, (t, text) in type_texts.items()})
