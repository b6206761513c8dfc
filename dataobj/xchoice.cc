/*
 * Stores a text and then accepts it only if it is one of a set of choices. storeInRange judges the
 * text's number from toInt(); storeOneOf requires an exact match with a listed text. A refused
 * text returns kRcNotChoice. It is cleared when refuse gets kClear, and it stays stored when a
 * caller passes kKeep. Each class's clear puts its default in place through setDefault, where null
 * means empty. CXChoice123 never refuses: any text that fails becomes "1".
 */
#include "dataobj/xchoice.h"

#include <cstring>

#include "platform/result.h"

int CXChoiceString::store(const char* text) {
    return CXString::set(text);
}

void CXChoiceString::setDefault(const char* def) {
    if (def) {
        // A default always fits the width (at most 1 byte); nothing to report.
        (void)CXString::set(def);
    } else {
        CXString::clear();
    }
}

// With kKeep the refused text has already been stored, so it is that text, not the previous one,
// that stays.
int CXChoiceString::refuse(OnRefusal onRefusal) {
    if (onRefusal == OnRefusal::kClear) clear();
    return kRcNotChoice;
}

// Numeric members: the stored text is judged by toInt(), so a text that is no
// number (the empty text included) counts as 0.
int CXChoiceString::storeInRange(const char* text, int lo, int hi, OnRefusal onRefusal) {
    int ret = store(text);
    // A failure of store passes its own code through and the text is not judged.
    if (ret != 0) return ret;
    int v = toInt();
    return (v >= lo && v <= hi) ? 0 : refuse(onRefusal);
}

int CXChoiceString::storeOneOf(const char* text, std::initializer_list<const char*> allowed,
                               OnRefusal onRefusal) {
    int ret = store(text);
    if (ret != 0) return ret;
    // The match is exact, so "01" or " 1" is refused even though its number is 1.
    for (const char* a : allowed)
        if (std::strcmp(this->text(), a) == 0) return 0;
    return refuse(onRefusal);
}

int CXChoice01::set(const char* text) {
    return storeInRange(text, 0, 1);
}
void CXChoice01::clear() {
    setDefault("0");
}

int CXChoice01NoDefault::set(const char* text) {
    return storeInRange(text, 0, 1);
}
void CXChoice01NoDefault::clear() {
    setDefault(nullptr);
}

int CXChoice0To6::set(const char* text) {
    return storeInRange(text, 0, 6);
}
void CXChoice0To6::clear() {
    setDefault("1");
}

int CXChoice0To3::set(const char* text) {
    return storeInRange(text, 0, 3);
}
void CXChoice0To3::clear() {
    setDefault("1");
}

int CXChoice0To2::set(const char* text) {
    return storeInRange(text, 0, 2);
}
void CXChoice0To2::clear() {
    setDefault("1");
}

int CXChoice123::set(const char* text) {
    // Both a failed store and a number outside 1..3 end in "1" with result 0, so "7" is stored as
    // "1".
    if (store(text) == 0) {
        int v = toInt();
        if (v >= 1 && v <= 3) return 0;
    }
    setDefault("1");
    return 0;
}
void CXChoice123::clear() {
    setDefault("1");
}

int CXChoiceExact012::set(const char* text) {
    return storeOneOf(text, {"0", "1", "2"});
}
void CXChoiceExact012::clear() {
    setDefault("0");
}

int CXChoiceExact012Keep::set(const char* text) {
    return storeOneOf(text, {"1", "2", "0"}, OnRefusal::kKeep);
}
void CXChoiceExact012Keep::clear() {
    setDefault("0");
}

int CXChoiceExact12OrEmpty::set(const char* text) {
    return storeOneOf(text, {"1", "2", ""});
}
void CXChoiceExact12OrEmpty::clear() {
    setDefault(nullptr);
}

int CXChoiceExact10OrEmpty::set(const char* text) {
    return storeOneOf(text, {"1", "0", ""});
}
void CXChoiceExact10OrEmpty::clear() {
    setDefault("0");
}

int CXChoiceChecked::set(const char* text) {
    // "checked" is turned into "1" before storing, so the stored text is "1".
    if (text && std::strcmp(text, "checked") == 0) text = "1";
    return storeOneOf(text, {"1", "0", ""});
}
void CXChoiceChecked::clear() {
    setDefault("1");
}

// The empty text counts as 0, so it is accepted like "0".
int CXChoiceNarrow02Keep::set(const char* text) {
    return storeInRange(text, 0, 2, OnRefusal::kKeep);
}
void CXChoiceNarrow02Keep::clear() {
    setDefault(nullptr);
}
