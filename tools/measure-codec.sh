#!/bin/sh
# The codec's curves against the other codecs, per photograph: tools/measure-codec.sh PHOTOS
# [--build DIR] [--out DIR] [--jobs N] ... (tools/measure-codec.sh --help; tools/measure_codec.py).
exec /usr/bin/python3 "$(dirname "$0")/measure_codec.py" "$@"
