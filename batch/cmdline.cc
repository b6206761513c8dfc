/*
 * Parses options against a table of CXCmdOption entries (long name, optional letter, value
 * placeholder, help), collects the positional arguments, and formats help, version, seconds and
 * date-time values. CmdShow and CmdQuote make operator input printable inside error messages.
 * parse records each option given in order, and has and value search from the latest, so a
 * repeated option's last occurrence wins. Dates and times come out as YYYYMMDDhhmmss.
 */
#include "batch/cmdline.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/date.h"
#include "platform/env.h"

namespace {

const CXCmdOption* byName(const std::vector<CXCmdOption>& options, const std::string& name) {
    for (const CXCmdOption& o : options)
        if (name == o.name) return &o;
    return nullptr;
}

const CXCmdOption* byLetter(const std::vector<CXCmdOption>& options, char letter) {
    // A letter of 0 means no short form, so such an entry is never matched here.
    for (const CXCmdOption& o : options)
        if (o.letter && o.letter == letter) return &o;
    return nullptr;
}

bool allDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string CmdShow(const char* text) {
    std::string s = text ? text : "";
    // A line feed or an escape sequence in an argument must not break the
    // message into lines or reach the terminal as a command.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return s;
}

std::string CmdQuote(const char* text) {
    std::string s = CmdShow(text);
    // A text longer than 60 bytes becomes 57 bytes plus "...", 60 in all. When s[57] is a
    // continuation byte (10xxxxxx), the cut moves back to the byte that starts the character, e.g.
    // to 56 for the second byte of a two-byte character.
    if (s.size() > 60) {
        size_t cut = 57;
        // Not inside a UTF-8 character, which a terminal would show broken.
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        s = s.substr(0, cut) + "...";
    }
    return "'" + s + "'";
}

const CXCmdLine::Given* CXCmdLine::find(const char* name) const {
    // Searching from the back returns the last occurrence of an option given more than once.
    for (auto it = given_.rbegin(); it != given_.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

bool CXCmdLine::has(const char* name) const {
    return find(name) != nullptr;
}

const char* CXCmdLine::value(const char* name) const {
    const Given* g = find(name);
    return g && g->hasValue ? g->value.c_str() : nullptr;
}

bool CXCmdLine::parse(int argc, char** argv, int first, const std::vector<CXCmdOption>& options,
                      bool stopAtArgument, std::string& error) {
    int i = first;
    bool optionsEnded = false;
    for (; i < argc; ++i) {
        const std::string a = argv[i] ? argv[i] : "";
        // "-" alone and anything after "--" are positional. With stopAtArgument the first
        // positional ends parsing, and next_ is left at its index.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            if (stopAtArgument) break;
            args_.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        const CXCmdOption* opt = nullptr;
        std::string shown;  // the option as the operator wrote it
        std::string inlineValue;
        bool hasInline = false;
        // Short options are not bundled: in "-ab", "b" is the value of -a, or an error when -a
        // takes no value.
        if (a[1] == '-') {
            const size_t eq = a.find('=');
            // For "--to=5", eq is 4 and eq - 2 is the name's length, so the name is "to".
            const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            shown = "--" + name;
            if (eq != std::string::npos) {
                inlineValue = a.substr(eq + 1);
                hasInline = true;
            }
            opt = byName(options, name);
        } else {
            shown = a.substr(0, 2);
            opt = byLetter(options, a[1]);
            if (a.size() > 2) {
                inlineValue = a.substr(2);
                hasInline = true;
            }
        }
        if (!opt) {
            error = "unknown option " + CmdQuote(shown.c_str());
            // On failure next_ is the index of the offending option, and given_ keeps the options
            // before it.
            next_ = i;
            return false;
        }
        Given g{opt->name, std::string(), false};
        if (!opt->value) {
            if (hasInline) {
                error = "option " + shown + " takes no value";
                next_ = i;
                return false;
            }
        } else if (hasInline) {
            g.value = inlineValue;
            g.hasValue = true;
        } else if (i + 1 < argc && argv[i + 1]) {
            g.value = argv[++i];
            g.hasValue = true;
        } else {
            error = "option " + shown + " needs a value (" + opt->value + ")";
            next_ = i;
            return false;
        }
        given_.push_back(std::move(g));
    }
    // next_ is argc when every argument was consumed.
    next_ = i;
    return true;
}

void CmdFormatOptions(const std::vector<CXCmdOption>& options, std::string& out) {
    std::vector<std::string> heads;
    size_t width = 0;
    for (const CXCmdOption& o : options) {
        std::string h = o.letter ? std::string("-") + o.letter + ", " : std::string("    ");
        h += std::string("--") + o.name;
        if (o.value) h += std::string(" ") + o.value;
        width = std::max(width, h.size());
        heads.push_back(std::move(h));
    }
    for (size_t i = 0; i < options.size(); ++i) {
        // Heads such as "-f, --from DATE" or "    --help" are padded to the widest head plus three
        // blanks. With heads of 15 and 10 characters, the second gets 8 blanks, so all help texts
        // start in one column.
        out += "  " + heads[i] + std::string(width - heads[i].size() + 3, ' ');
        out += options[i].help;
        out += "\n";
    }
}

std::string CmdVersionText(const char* program) {
    return std::string(program ? program : "") + " " + ACCLOG_VERSION + "\n";
}

bool CmdParseSeconds(const char* text, int* out, std::string& error) {
    const std::string s = text ? text : "";
    // Ten digits at most, then the range: no overflow on the way.
    if (!allDigits(s) || s.size() > 10 || std::stoll(s) > 2147483647LL) {
        error = CmdQuote(text) + " is no whole number of seconds";
        return false;
    }
    *out = static_cast<int>(std::stoll(s));
    return true;
}

namespace {

// The relative forms of CmdParseDateTime, from the platform's clock: false
// when text is none of them.
bool relativeDateTime(const std::string& s, bool endOfDay, std::string& out) {
    const char* const dayEnd = endOfDay ? "235959" : "000000";
    if (s == "now") {
        comDateTimeNow(out);
        return !out.empty();
    }
    if (s == "today" || s == "yesterday") {
        std::string today;
        comDateToday(today);
        if (s == "yesterday") comDateAddDays(today.c_str(), -1, today);
        // The size check is what catches a failed date lookup or subtraction.
        if (today.size() != 8) return false;
        out = today + dayEnd;
        return true;
    }
    // -<n><unit>: that long before now.
    if (s.size() < 3 || s[0] != '-') return false;
    // The digits between '-' and the unit letter, at most six: "-30m" is 30 * 60 = 1800 seconds
    // before now.
    const std::string digits = s.substr(1, s.size() - 2);
    if (digits.size() > 6 || !allDigits(digits)) return false;
    int64_t unit = 0;
    switch (s.back()) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        case 'w': unit = 7 * 86400; break;
        default: return false;
    }
    const time_t when = comEnv()->Now() - static_cast<time_t>(std::stoll(digits) * unit);
    comDateTimeOf(when, out);
    return out.size() == 14;
}

}  // namespace

bool CmdParseDateTime(const char* text, bool endOfDay, std::string& out, std::string& error) {
    const std::string s = text ? text : "";
    // The message is set first and cleared only on success, so every false return carries it.
    error = CmdQuote(text) +
            " is no date (YYYY-MM-DD), date-time (YYYY-MM-DD hh:mm[:ss]), now, today, "
            "yesterday or time ago (-30m, -2h, -7d)";
    std::string date, time;
    if (relativeDateTime(s, endOfDay, out)) {
        error.clear();
        return true;
    }
    // The dashed form takes a ' ' or 'T' and then hh:mm or hh:mm:ss; "hh:mm" gets seconds "00".
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        date = s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2);
        if (s.size() > 10) {
            if (s[10] != ' ' && s[10] != 'T') return false;
            const std::string t = s.substr(11);
            if (t.size() == 5 && t[2] == ':')
                time = t.substr(0, 2) + t.substr(3, 2) + "00";
            else if (t.size() == 8 && t[2] == ':' && t[5] == ':')
                time = t.substr(0, 2) + t.substr(3, 2) + t.substr(6, 2);
            else
                return false;
        }
    } else if (allDigits(s) && (s.size() == 8 || s.size() == 12 || s.size() == 14)) {
        date = s.substr(0, 8);
        if (s.size() == 12) time = s.substr(8) + "00";
        if (s.size() == 14) time = s.substr(8);
    } else {
        return false;
    }
    // The digit test is needed because the dashed form's pieces are taken without one;
    // comCheckDate then checks the calendar.
    if (!allDigits(date) || comCheckDate(date.c_str()) != 0) return false;
    // Without a time, a date stands for its first second, or for its last one when endOfDay is
    // set.
    if (time.empty()) time = endOfDay ? "235959" : "000000";
    if (!allDigits(time)) return false;
    const int h = std::stoi(time.substr(0, 2));
    const int m = std::stoi(time.substr(2, 2));
    const int sec = std::stoi(time.substr(4, 2));
    if (h > 23 || m > 59 || sec > 59) return false;
    out = date + time;
    error.clear();
    return true;
}
