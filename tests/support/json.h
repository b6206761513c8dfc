// A strict JSON reader for tests that parse the programs' output back:
// RFC 8259 grammar, valid UTF-8 only (a text that is not, or that holds a
// bare control character, fails), \u escapes with surrogate pairs decoded,
// nothing after the value but white space. It is written apart from the
// system's JSON writer (batch/jsonwriter.h), so that it can judge that
// writer's output: its UTF-8 check is its own on purpose.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace acctest {

struct Json {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = kNull;
    bool b = false;
    double number = 0;
    std::string text;  // kString: UTF-8; kNumber: the number as written
    std::vector<Json> items;
    std::map<std::string, Json> members;
    std::vector<std::string> order;  // member names in their order

    bool isNull() const { return kind == kNull; }
    // The member (a null value when it is missing or this is no object).
    const Json& operator[](const std::string& key) const;
    const Json& operator[](size_t index) const;
    bool has(const std::string& key) const { return members.count(key) != 0; }
    int64_t integer() const { return static_cast<int64_t>(number); }
};

// Parses text as one JSON value; false with a reason (and its byte offset)
// in error.
bool ParseJson(const std::string& text, Json* out, std::string* error);
// The value of text; a test failure (with the reason and the text) when it
// is not one JSON value.
Json ParsedJson(const std::string& text);

}  // namespace acctest
