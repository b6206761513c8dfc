// JSON output of the operator tools, written as it goes (nothing is held
// but the nesting), so that a report or a stream of rows needs no memory of
// its own.
//
//   CXJsonWriter json(stdout, CXJsonWriter::kIndented);
//   json.beginObject();
//   json.key("running"); json.boolean(true);
//   json.key("databases"); json.beginArray(); ... json.endArray();
//   json.endObject();    // the closing brace and a line feed at the top level
//
// Strings come either as UTF-8 (text) or as the system's Shift_JIS
// (sjisText, converted). Whatever their bytes, the output is valid UTF-8: a
// byte that does not belong to a valid UTF-8 sequence becomes U+FFFD, and
// control characters are escaped. Compact output puts a value on one line
// (one object per line, JSON Lines); indented output is for people.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class CXJsonWriter {
  public:
    enum Style { kCompact, kIndented };

    CXJsonWriter(FILE* out, Style style);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The key of the next value of the current object.
    void key(const char* name);

    void text(std::string_view utf8);
    void sjisText(const char* sjis);
    void number(int64_t n);
    void boolean(bool b);
    void null();

    // A key with its value, in one call.
    void textMember(const char* name, std::string_view utf8);
    void numberMember(const char* name, int64_t n);
    void booleanMember(const char* name, bool b);

    // The JSON string (with its quotes) of a UTF-8 text, as text() writes it.
    static void Quote(std::string_view utf8, std::string& out);

  private:
    // The comma and line break before a value (not after a key).
    void beforeValue();
    void newline();
    void afterValue();
    void write(const std::string& s);

    struct Level {
        bool object;
        int count;
    };
    FILE* out_;
    Style style_;
    std::vector<Level> levels_;
    bool afterKey_ = false;
};
