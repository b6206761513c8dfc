// A strict reader of CSV (RFC 4180) for tests that parse the programs' output
// back: records end with CR LF, a quoted field may hold commas, quotes
// (doubled) and line breaks; anything else (a bare quote inside an unquoted
// field, text after a closing quote, a record cut short) fails.
#pragma once

#include <string>
#include <vector>

namespace acctest {

using CsvRecord = std::vector<std::string>;

// Parses text into records; false with a reason and its byte offset in error.
bool ParseCsv(const std::string& text, std::vector<CsvRecord>* out, std::string* error);

}  // namespace acctest
