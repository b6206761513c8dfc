// Shift_JIS <-> UTF-8 conversion at the border to SQLite.
//
// The system's text is Shift_JIS (the Japanese Windows code page); SQLite
// stores UTF-8. Every SQL statement is turned into UTF-8 by comSjisToUtf8 and
// every column text read back is turned into Shift_JIS by comUtf8ToSjis.
//
// Both use the system's own character tables (below), which reproduce the
// vendor mapping of that code page: 0x8160 is U+FF5E, 0x8161 U+2225, 0x817C
// U+FF0D, 0x8191/0x8192/0x81CA U+FFE0/U+FFE1/U+FFE2. Where one character has
// several codes, the first table entry is the one converted to: IBM extension
// codes (0xFA40-0xFC4B) come back as their NEC equivalents (0xFA40 -> U+2170 ->
// 0xEEEF, 0xFA4A -> 0x8754, 0xFA5B -> 0x81E6), and U+00AC converts to 0x81CA.
//
// Shift_JIS to UTF-8:
//   - bytes 0x00-0x7F are copied unchanged (0x5C and 0x7E included);
//   - 0xA1-0xDF, the half-width katakana, become U+FF61-U+FF9F;
//   - a lead byte (0x81-0x9F, 0xE0-0xFC) with a trail byte (0x40-0x7E, 0x80-0xFC)
//     is one character; one that no table holds (the user-defined area, lead
//     bytes 0xF0-0xF9, and unassigned codes) is dropped, both bytes;
//   - any other byte is not Shift_JIS and is dropped on its own: 0x80, 0xA0,
//     0xFD-0xFF, and a lead byte without a valid trail byte (at the end of the
//     text, or before a byte outside the trail range, which is then converted
//     on its own). The result is always valid UTF-8.
//
// UTF-8 to Shift_JIS:
//   - bytes 0x00-0x7F are copied unchanged;
//   - a two- or three-byte sequence is looked up in the character table, then
//     in the single-byte table (U+00A5 -> 0x5C, U+203E -> 0x7E, U+FF61-U+FF9F ->
//     0xA1-0xDF); a character in neither (U+00E9, U+301C, ...) is dropped;
//   - four-byte (and longer) sequences, overlong forms, stray continuation
//     bytes and sequences cut short (by the end of the text or by a byte that
//     is not a continuation byte, which is then converted on its own) are
//     dropped.
//
// Control bytes (ESC, SO, SI) are ordinary characters in both directions.
// Neither function reads past the terminating NUL of its input.
#pragma once

#include <string>

// Converts the Shift_JIS text to UTF-8 into out (replacing its content).
// A null text means the empty text. Returns 0, or -10 when memory runs out
// (out is then empty). text may point into out.
int comSjisToUtf8(const char* text, std::string& out);

// Converts the UTF-8 text to Shift_JIS into out (replacing its content).
// A null text means the empty text. Returns 0, or -10 when memory runs out
// (out is then empty). text may point into out.
int comUtf8ToSjis(const char* text, std::string& out);

// The character tables (generated into platform/sjis_tables.cc by
// tools/gen_sjis_tables.py).
//
// Character table: {JIS row, JIS cell, Unicode high, Unicode low}, ended by a
// row and cell of 0. JIS X 0208 rows 0x21-0x74 (row 0x2D: NEC special
// characters; 0x224C twice, for U+FFE2 and then U+00AC), NEC-selected IBM
// extensions rows 0x79-0x7C, IBM extensions rows 0x93-0x97 (never reached: the
// converter maps those codes to their NEC equivalents, which come first).
extern const unsigned char comSjisJisTable[][4];
// Single-byte table: {byte, Unicode high, Unicode low}, ended by a byte of 0.
// The JIS X 0201 Roman set 0x20-0x7E (0x5C is U+00A5, 0x7E U+203E), then the
// half-width katakana 0x21-0x5F (U+FF61-U+FF9F, Shift_JIS byte minus 0x80).
extern const unsigned char comSjisByteTable[][3];
