// Text from a file (its name, the TGA 2.0 fields) is data: checked as UTF-8
// by the standard's table of well-formed sequences, read as Latin-1 where
// it is not UTF-8, and made safe for where it goes: a terminal, a PNG text
// chunk, a JSON string.
#pragma once

#include <string>
#include <string_view>

// Whether `s` is well-formed UTF-8: no overlong form, no surrogate (ED A0 80),
// nothing above U+10FFFF, no lead byte C0, C1 or F5-FF, no sequence cut short.
bool IsUtf8(std::string_view s);

// Each byte as the Latin-1 character of its value, in UTF-8.
std::string Latin1AsUtf8(std::string_view s);

// `s` as it may be shown on a terminal, as ls and stat quote names: its
// UTF-8 as it stands but for the characters that steer a terminal or break
// a line, shown as escapes: \n, \t, \r; \x1b for the other C0 controls and
// DEL; \u009b for the C1 controls, the line and paragraph separators and the
// bidirectional controls; \xe9 for each byte that is not part of UTF-8.
// A backslash is shown as \\ unless `escapeBackslash` is false (a message
// line, where a name's backslashes are left as they are).
std::string TerminalText(std::string_view s, bool escapeBackslash = true);

// Latin-1 text as PNG's tEXt allows it: printable Latin-1 and newline. A
// carriage return (or CR LF) becomes a newline, a tab a space; every other
// control character (C0, DEL, 0x80-0x9F) is dropped.
std::string PngLatin1Text(std::string_view s);
// UTF-8 text for iTXt, cleaned alike of the same control characters.
std::string PngUtf8Text(std::string_view s);

// `s` as a JSON string, quotes included: always UTF-8 (text that is not is
// read as Latin-1), the controls of C0, C1 and DEL escaped, so that a record
// shown on a terminal cannot steer it.
std::string JsonString(const std::string& s);
