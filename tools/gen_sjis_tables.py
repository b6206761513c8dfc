#!/usr/bin/env python3
"""Generates platform/sjis_tables.cc, the character tables of the Shift_JIS/UTF-8 conversion.

The Unicode values come from Python's cp932 codec (the vendor mapping of the
Japanese Windows code page). The build does not run this script; its output is
committed. Run it from the project root:

    tools/gen_sjis_tables.py            # check the tables, then write the file
    tools/gen_sjis_tables.py --check    # check the tables and that the file is up to date

Character table: entries (JIS row, JIS cell, Unicode high, Unicode low), ended by
a row and cell of 0, in this order:
  - JIS X 0208 rows 0x21 to 0x74 (row 0x2D holds the NEC special characters);
    JIS 0x224C is listed twice, first for U+FFE2, then for U+00AC, so that
    U+00AC converts to it too;
  - the NEC-selected IBM extensions, rows 0x79 to 0x7C (Shift_JIS 0xED40-0xEEFC);
  - the IBM extensions, rows 0x93 to 0x97 (Shift_JIS 0xFA40-0xFC4B by the
    ordinary arithmetic). The converter turns IBM extension codes into their NEC
    equivalents before the lookup, and every IBM extension character is listed
    earlier, so these entries are never reached.
Where a character has several codes, the first entry is the one converted to;
the order above makes that the choice of the cp932 codec's own encoder. (That
encoder also takes U+00A2, U+00A3, U+2016, U+2212 and U+301C to the codes of
their full-width look-alikes; the table does not, so they are dropped.)

Single-byte table: entries (byte, Unicode high, Unicode low), ended by a byte of
0: the JIS X 0201 Roman set 0x20-0x7E (0x5C is U+00A5, 0x7E is U+203E), then the
half-width katakana 0x21-0x5F (U+FF61-U+FF9F).
"""

import os
import sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "platform", "sjis_tables.cc")


def jis_to_sjis(row, cell):
    r, c = row - 0x21, cell - 0x21
    lead = (r >> 1) + (0x81 if r < 62 else 0xC1)
    trail = c + 0x9F if r & 1 else c + 0x40 + (1 if c >= 0x3F else 0)
    return lead, trail


def sjis_to_jis_plain(lead, trail):
    row = 0x21 + 2 * (lead - 0x81 if lead < 0xE0 else lead - 0xC1)
    if trail >= 0x9F:
        return row + 1, trail - 0x7E
    return row, trail - 0x1F - (1 if trail > 0x7F else 0)


LEADS = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
TRAILS = list(range(0x40, 0x7F)) + list(range(0x80, 0xFD))
ROMAN = range(0x20, 0x7F)  # the single bytes of the Roman set, before the katakana


def sjis_codes(first, last):
    """Valid double-byte codes from first to last, in order."""
    out = []
    for lead in range(first >> 8, (last >> 8) + 1):
        for trail in TRAILS:
            code = lead << 8 | trail
            if first <= code <= last:
                out.append(code)
    return out


NEC_SELECTED = sjis_codes(0xED40, 0xEEEC)
IBM_KANJI = sjis_codes(0xFA5C, 0xFC4B)
IBM_SPECIAL = {0xFA58: (0x2D, 0x6A), 0xFA59: (0x2D, 0x62), 0xFA5A: (0x2D, 0x64), 0xFA5B: (0x2D, 0x7A)}
NO_JIS = (0x15, 0x1A)  # a code no table holds


def sjis_to_jis(lead, trail):
    """Shift_JIS double-byte code to the JIS code the converter looks up."""
    if lead < 0xF0:
        return sjis_to_jis_plain(lead, trail)
    code = lead << 8 | trail
    if 0xFA40 <= code <= 0xFA49:
        return 0x7C, 0x71 + code - 0xFA40
    if 0xFA4A <= code <= 0xFA53:
        return 0x2D, 0x35 + code - 0xFA4A
    if 0xFA54 <= code <= 0xFA57:
        return 0x7C, 0x7B + code - 0xFA54
    if code in IBM_SPECIAL:
        return IBM_SPECIAL[code]
    if 0xFA5C <= code <= 0xFC4B:
        nec = NEC_SELECTED[IBM_KANJI.index(code)]
        return sjis_to_jis_plain(nec >> 8, nec & 0xFF)
    return NO_JIS


def cp932_char(lead, trail):
    try:
        s = bytes([lead, trail]).decode("cp932")
    except UnicodeDecodeError:
        return None
    return ord(s) if len(s) == 1 else None


def build_char_table():
    entries = []

    def add_rows(rows):
        for row in rows:
            for cell in range(0x21, 0x7F):
                u = cp932_char(*jis_to_sjis(row, cell))
                if u is None:
                    continue
                entries.append((row, cell, u))
                if (row, cell) == (0x22, 0x4C):
                    entries.append((row, cell, 0x00AC))

    add_rows(range(0x21, 0x75))
    add_rows(range(0x79, 0x7D))
    add_rows(range(0x93, 0x98))
    return entries


def build_byte_table():
    roman = [(b, 0x00A5 if b == 0x5C else 0x203E if b == 0x7E else b) for b in ROMAN]
    kana = [(b, ord(bytes([b + 0x80]).decode("cp932"))) for b in range(0x21, 0x60)]
    return roman + kana


def self_check(chars, bytes_):
    """Checks the tables, used as the converter uses them, against the cp932 codec."""
    errors = []
    first_by_jis = {}
    first_by_uni = {}
    for row, cell, u in chars:
        first_by_jis.setdefault((row, cell), u)
        first_by_uni.setdefault(u, (row, cell))

    # Decoding: every double-byte code through sjis_to_jis and the first entry.
    for lead in LEADS:
        for trail in TRAILS:
            got = first_by_jis.get(sjis_to_jis(lead, trail))
            want = cp932_char(lead, trail)
            if 0xF0 <= lead <= 0xF9:
                want = None  # user-defined area: the codec gives private-use characters, we drop
            if got != want:
                errors.append("decode %02X%02X: table %s, codec %s" % (lead, trail, got, want))

    # Encoding: the first entry of every character against the codec's encoder.
    for u, (row, cell) in first_by_uni.items():
        got = bytes(jis_to_sjis(row, cell))
        want = chr(u).encode("cp932")
        if got != want:
            errors.append("encode U+%04X: table %s, codec %s" % (u, got.hex(), want.hex()))

    # The codec's encoder also takes a few compatibility characters to codes
    # whose own character differs (U+301C WAVE DASH to 0x8160, ...). The
    # table holds only U+00AC that way; the others are dropped.
    extra = []
    for u in range(0x80, 0x10000):
        if u in first_by_uni or 0xD800 <= u <= 0xDFFF or 0xE000 <= u <= 0xF8FF:
            continue
        try:
            b = chr(u).encode("cp932")
        except UnicodeEncodeError:
            continue
        if len(b) == 2:
            extra.append(u)
    if extra != [0x00A2, 0x00A3, 0x2016, 0x2212, 0x301C]:
        errors.append("codec-only characters: %s" % ["U+%04X" % u for u in extra])

    # The IBM extension rows must never be reached from Unicode either.
    for row, cell, u in chars:
        if row >= 0x93 and first_by_uni[u][0] >= 0x93:
            errors.append("U+%04X is only in the IBM extension rows" % u)

    dups = {}
    for row, cell, u in chars:
        dups.setdefault((row, cell), []).append(u)
    dups = {k: v for k, v in dups.items() if len(v) > 1}
    if dups != {(0x22, 0x4C): [0xFFE2, 0x00AC]}:
        errors.append("duplicate JIS codes: %r" % dups)

    for b, u in bytes_[len(ROMAN) :]:
        if bytes([b + 0x80]).decode("cp932") != chr(u):
            errors.append("katakana %02X" % b)
    return errors


def render(chars, bytes_):
    lines = [
        "// Generated by tools/gen_sjis_tables.py from the cp932 codec; do not edit.",
        "// The order of the entries matters: see the generator.",
        '#include "platform/sjis.h"',
        "",
        "// clang-format off",
        "// %d entries and the terminator." % len(chars),
        "const unsigned char comSjisJisTable[][4] = {",
    ]
    for i in range(0, len(chars), 3):
        part = chars[i : i + 3]
        lines.append(
            "    "
            + " ".join("{0x%02X, 0x%02X, 0x%02X, 0x%02X}," % (r, c, u >> 8, u & 0xFF) for r, c, u in part)
        )
    lines.append("    {0x00, 0x00, 0x00, 0x00},")
    lines.append("};")
    lines.append("")
    lines.append("// JIS X 0201 Roman set, then the half-width katakana; %d entries and the terminator." % len(bytes_))
    lines.append("const unsigned char comSjisByteTable[][3] = {")
    for i in range(0, len(bytes_), 4):
        part = bytes_[i : i + 4]
        lines.append("    " + " ".join("{0x%02X, 0x%02X, 0x%02X}," % (b, u >> 8, u & 0xFF) for b, u in part))
    lines.append("    {0x00, 0x00, 0x00},")
    lines.append("};")
    lines.append("// clang-format on")
    return "\n".join(lines) + "\n"


def main():
    chars = build_char_table()
    bytes_ = build_byte_table()
    errors = self_check(chars, bytes_)
    for e in errors:
        print(e, file=sys.stderr)
    if errors:
        print("self-check failed: %d differences" % len(errors), file=sys.stderr)
        return 1
    print("self-check passed: %d character entries, %d single-byte entries" % (len(chars), len(bytes_)))
    text = render(chars, bytes_)
    if "--check" in sys.argv[1:]:
        with open(OUT, encoding="ascii") as f:
            if f.read() != text:
                print("%s is out of date" % OUT, file=sys.stderr)
                return 1
        print("%s is up to date" % os.path.normpath(OUT))
        return 0
    with open(OUT, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    print("wrote %s" % os.path.normpath(OUT))
    return 0


if __name__ == "__main__":
    sys.exit(main())
