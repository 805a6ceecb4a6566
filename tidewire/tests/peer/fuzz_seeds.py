#!/usr/bin/python3
"""Writes seed inputs for the tidewire fuzz targets from the answers this
peer sends: describe information with rows of every column type it encodes
(tidewire_describe, led by the byte that picks the field version) and NUMBER
values (tidewire_number).

    fuzz_seeds.py <fuzz/corpus folder>
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import answers as A  # noqa: E402

FIELD_VERSIONS = [6, 8, 17, 20, 24]
OSON_SCALAR = "ff4a5a01001200033301"

COLUMNS = [
    ({"name": "ID", "type": 2, "size": 22, "precision": 10}, ["42", "-1234.5678", None]),
    ({"name": "NAME", "type": 1, "size": 40, "csfrm": 1}, ["héllo", "", None]),
    ({"name": "C", "type": 96, "size": 5, "csfrm": 1}, ["ab   ", None, "x    "]),
    ({"name": "D", "type": 12, "size": 7}, ["2024-02-29 13:45:07", None, "1999-12-31 23:59:59"]),
    ({"name": "TS", "type": 180, "size": 11}, [{"at": "2024-02-29 13:45:07", "nanos": 123456000}, None,
                                              {"at": "2000-01-01 00:00:00"}]),
    ({"name": "TSTZ", "type": 181, "size": 13}, [{"at": "1999-12-31 23:59:59", "nanos": 0, "tz": [2, 30]}, None,
                                                {"at": "2000-01-01 00:00:00", "tz": [-5, 0]}]),
    ({"name": "BF", "type": 100, "size": 4}, [1.5, None, -0.0]),
    ({"name": "BD", "type": 101, "size": 8}, [-2.25, None, 1e300]),
    ({"name": "R", "type": 23, "size": 16}, [{"hex": "deadbeef"}, None, {"hex": "00"}]),
    ({"name": "B", "type": 252, "size": 4}, [True, None, False]),
    ({"name": "IDS", "type": 183, "size": 11}, [[2, 3, 4, 5, 100], None, [-1, -2, -3, -4, -5]]),
    ({"name": "IYM", "type": 182, "size": 5}, [[1, 6], None, [-3, -2]]),
    ({"name": "RID", "type": 11, "size": 18}, [[74565, 3, 512, 7], None, [1, 0, 0, 0]]),
    ({"name": "L", "type": 8, "size": 0, "csfrm": 1}, ["a long text", None, ""]),
    ({"name": "DOC", "type": 112, "size": 4000, "csfrm": 1},
     [{"locator": "0102030405060708", "size": 120, "chunk": 8132}, None, {"locator": "", "size": 0}]),
    ({"name": "J", "type": 119, "size": 8000}, [{"locator": "01", "size": 10, "chunk": 8, "image": OSON_SCALAR}, None,
                                                {"locator": "01", "size": 0, "image": None}]),
]

NUMBERS = ["0", "1", "-1", "42", "-1234.5678", "99", "100", "-100", "0.0001", "-0.5", "123456789012345678901234567890123456789",
           "1E+125", "-1E+125", "1E-130", "9.99999999999999999999999999999999999999E+125", "12.34", "-99.01"]


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main(corpus):
    for index, fv in enumerate(FIELD_VERSIONS):
        for start in range(0, len(COLUMNS), 4):
            chosen = COLUMNS[start:start + 4]
            columns = [c for c, _ in chosen]
            body = bytes([index]) + A.describe_body(columns, fv)
            for r in range(3):
                body += b"".join(A.encode_value(c, values[r], fv) for c, values in chosen)
            write(os.path.join(corpus, "tidewire_describe"), f"fv{fv}_{columns[0]['name'].lower()}", body)
        write(os.path.join(corpus, "tidewire_describe"), f"fv{fv}_none", bytes([index]) + A.describe_body([], fv))
    for i, text in enumerate(NUMBERS):
        write(os.path.join(corpus, "tidewire_number"), f"n{i:02d}", A.encode_number(text))


if __name__ == "__main__":
    main(sys.argv[1])
