/*
 * Parses CSV strictly with one byte index, i, walking the text. Each outer pass reads one record
 * and each inner pass one field, quoted or not, which must then be followed by a comma or CR LF;
 * any other byte, or the end of the text, fails.
 */
#include "csv.h"

namespace acctest {

bool ParseCsv(const std::string& text, std::vector<CsvRecord>* out, std::string* error) {
    out->clear();
    size_t i = 0;
    // The error names the offset i has reached when the failure is found.
    auto fail = [&](const char* why) {
        *error = std::string(why) + " at byte " + std::to_string(i);
        return false;
    };
    // Empty text gives zero records and true; "\r\n" alone gives one record holding one empty
    // field.
    while (i < text.size()) {
        CsvRecord record;
        for (;;) {
            std::string field;
            if (i < text.size() && text[i] == '"') {
                ++i;
                for (;;) {
                    if (i >= text.size()) return fail("quoted field not closed");
                    if (text[i] == '"') {
                        // A doubled quote inside quotes is one literal quote: "a""b" gives a"b.
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    // Commas, CR and LF inside quotes are kept as field bytes.
                    field += text[i++];
                }
            } else {
                // A bare CR or LF ends the field, but only CR LF is accepted below, so a lone LF
                // fails as "bad character after a field".
                while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
                    if (text[i] == '"') return fail("quote inside an unquoted field");
                    field += text[i++];
                }
            }
            record.push_back(field);
            if (i < text.size() && text[i] == ',') {
                ++i;
                // A trailing comma starts one more, empty field, which then needs CR LF like any
                // other.
                continue;
            }
            // At or near the end, compare sees fewer than 2 bytes and gives non-zero, so a text
            // ending right after a field fails.
            if (text.compare(i, 2, "\r\n") == 0) {
                i += 2;
                break;
            }
            return fail(i >= text.size() ? "record without CR LF" : "bad character after a field");
        }
        out->push_back(std::move(record));
    }
    return true;
}

}  // namespace acctest
