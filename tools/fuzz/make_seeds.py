#!/usr/bin/env python3
"""Writes the binary seeds of the Caffe-layer fuzz targets (corpus/caffemodel,
corpus/solverstate, corpus/datum_record) with a small protobuf encoder, so
that they can be remade without a build. Text seeds are kept as they are.

    tools/fuzz/make_seeds.py
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def varint(value):
    value &= (1 << 64) - 1
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def key(field, wire):
    return varint(field << 3 | wire)


def field_varint(field, value):
    return key(field, 0) + varint(value)


def field_bytes(field, data):
    return key(field, 2) + varint(len(data)) + data


def packed_floats(field, values):
    return field_bytes(field, b"".join(struct.pack("<f", v) for v in values))


def packed_doubles(field, values):
    return field_bytes(field, b"".join(struct.pack("<d", v) for v in values))


def blob(dims, values, legacy=False, doubles=False):
    """A BlobProto: shape (7) or num/channels/height/width (1-4), data (5 or 8)."""
    if legacy:
        padded = [1] * (4 - len(dims)) + list(dims)
        head = b"".join(field_varint(i + 1, d) for i, d in enumerate(padded))
    else:
        head = field_bytes(7, field_bytes(1, b"".join(varint(d) for d in dims)))
    data = packed_doubles(8, values) if doubles else packed_floats(5, values)
    return head + data


def layer(name, kind, blobs):
    text = field_bytes(1, name.encode()) + field_bytes(2, kind.encode())
    return text + b"".join(field_bytes(7, b) for b in blobs)


def net(name, layers):
    return field_bytes(1, name.encode()) + b"".join(field_bytes(100, l) for l in layers)


def weights(rng, count, scale=0.1):
    return [rng.uniform(-scale, scale) for _ in range(count)]


def write(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as out:
        out.write(data)


def main():
    rng = random.Random(7)
    fc1 = layer("fc1", "InnerProduct", [blob([84, 120], weights(rng, 84 * 120)),
                                         blob([84], weights(rng, 84))])
    out = layer("out", "InnerProduct", [blob([1, 84], weights(rng, 84)), blob([1], [0.01])])
    full = net("fc", [layer("data", "Input", []), fc1, layer("relu1", "ReLU", []), out,
                      layer("prob", "Sigmoid", [])])
    write("caffemodel", "full_model.caffemodel", full)
    out_only = net("fc", [out])
    write("caffemodel", "output_layer_only.caffemodel", out_only)
    legacy = net("fc", [layer("out", "InnerProduct",
                              [blob([1, 84], weights(rng, 84), legacy=True, doubles=True),
                               blob([1], [0.5], legacy=True, doubles=True)])])
    write("caffemodel", "legacy_shapes.caffemodel", legacy)

    # Adam keeps two history blobs per parameter: first the moments m of
    # all four parameters, then the moments v.
    shapes = [[84, 120], [84], [1, 84], [1]]
    history = [blob(s, [0.0] * (s[0] * (s[1] if len(s) > 1 else 1))) for s in shapes * 2]
    state = field_varint(1, 4) + field_bytes(2, b"model.caffemodel")
    state += b"".join(field_bytes(3, h) for h in history) + field_varint(4, 0)
    write("solverstate", "adam_state.solverstate", state)
    with_model = field_varint(1, 2) + field_bytes(2, b"learned.caffemodel")
    with_model += b"".join(field_bytes(3, h) for h in history)
    write("solverstate", "state_with_weights", with_model + b"<caffemodel>" + out_only)

    # Datum: channels 1, height 2, width 3, data 4, label 5, float_data 6,
    # encoded 7. The dataset builder writes unpacked floats.
    values = [rng.uniform(-12, 12) for _ in range(120)]
    head = field_varint(1, 1) + field_varint(2, 1) + field_varint(3, 120)
    unpacked = b"".join(key(6, 5) + struct.pack("<f", v) for v in values)
    write("datum_record", "sample_record", head + unpacked + field_varint(5, 1))
    write("datum_record", "packed_floats", head + packed_floats(6, values) + field_varint(5, 0))
    write("datum_record", "byte_data", head + field_bytes(4, bytes(range(120))) +
          field_varint(5, 0xFFFFFFFF) + field_varint(7, 0))
    write("datum_record", "encoded_image", field_varint(1, 3) + field_bytes(4, b"\x89PNG") +
          field_varint(7, 1))


if __name__ == "__main__":
    main()
