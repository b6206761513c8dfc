// Command lines of the operator tools: options and arguments, and the checks
// of option values, without any library beyond the standard one.
//
// An option has a long name ("--wait"), optionally a one-letter name ("-b"),
// and takes either no value (a flag) or exactly one:
//
//   --json              a flag
//   --wait 30           a value as the next argument
//   --wait=30           a value after '='
//   -b DIR, -bDIR       the one-letter forms
//
// "--" ends the options (everything after it is an argument); "-" alone is
// an argument. A flag given a value ("--json=1"), an option that is not in
// the table, and a value that is missing are errors, each with a one-line
// message that names the option. An option given twice keeps its last value.
#pragma once

#include <string>
#include <vector>

struct CXCmdOption {
    const char* name;   // long name without "--"
    char letter;        // one-letter name, 0 for none
    const char* value;  // the value's name in the help ("SECONDS"); null: a flag
    const char* help;   // one line
};

class CXCmdLine {
  public:
    // Reads argv[first..argc) against the options. With stopAtArgument the
    // first argument that is no option ends the reading, and next() tells
    // where it stands (the form "acclog -b DIR status ..."); otherwise
    // options and arguments may be mixed. False, with a one-line message in
    // error, at the first fault; what was read before stays.
    bool parse(int argc, char** argv, int first, const std::vector<CXCmdOption>& options,
               bool stopAtArgument, std::string& error);

    // Whether the option (by long name) was given.
    bool has(const char* name) const;
    // Its last value; null when it was not given (or is a flag).
    const char* value(const char* name) const;
    // The arguments that are no options, in their order.
    const std::vector<std::string>& args() const { return args_; }
    // Index of the first argv entry not read (argc when all were).
    int next() const { return next_; }

  private:
    struct Given {
        std::string name;
        std::string value;
        bool hasValue;
    };
    const Given* find(const char* name) const;

    std::vector<Given> given_;
    std::vector<std::string> args_;
    int next_ = 0;
};

// An operator's text shown whole in a message: control bytes as '?', so
// that the message stays one line.
std::string CmdShow(const char* text);

// An operator's text as messages show it: CmdShow in single quotes, cut to a
// readable length ("..." marks the cut).
std::string CmdQuote(const char* text);

// Help lines for a table of options: "  -b, --base DIR   help", aligned.
void CmdFormatOptions(const std::vector<CXCmdOption>& options, std::string& out);

// The line every program prints for --version: "<program> <version>\n",
// the version being the project's.
std::string CmdVersionText(const char* program);

// A whole number of seconds 0..2147483647 (digits only): true and *out, or
// false with the reason in error.
bool CmdParseSeconds(const char* text, int* out, std::string& error);

// A local date or date-time as the system keeps it, YYYYMMDDhhmmss, from
// what an operator types:
//
//   2024-05-20   20240520                         a day
//   2024-05-20 09:30   2024-05-20T09:30:15        a time of day (seconds optional)
//   202405200930   20240520093015                 the same, digits only
//
//   now                                           this second
//   today   yesterday                             a day
//   -30s -30m -2h -7d -1w                         that long before now (at most
//                                                 6 digits; a day is 24 hours)
//
// Relative forms read the platform's clock (comEnv()->Now()).
// A day alone stands for its first second (endOfDay false, for a start) or
// its last (true, for an end: --until 2024-05-20 takes in the whole day).
// False, with a one-line reason in error, for any other form or a date or
// time that does not exist (2024-02-30, 24:00).
bool CmdParseDateTime(const char* text, bool endOfDay, std::string& out, std::string& error);
