// acclog-mktemplate <database file>
//
// Builds the template of the period databases (the table TT_ACCESSLOG and its
// index, as defined in log/tt_accesslog.sql) as a new file. An installation
// puts it at "accesslog/acclogging_base.db" below the file directory. The file
// must not exist yet.
//
// Exit status: 0 when the file was made, 1 when it was not (the reason goes to
// standard error), 2 for a wrong command line.
#include <cstdio>

#include "log/acclog_template.h"
#include "platform/result.h"

int main(int argc, char** argv) {
    if (argc != 2 || !argv[1][0]) {
        std::fprintf(stderr, "usage: acclog-mktemplate <database file>\n");
        return 2;
    }
    int rc = AccLogMakeTemplate(argv[1]);
    if (rc == 0) return 0;
    const char* why = rc == kRcExists  ? "the file exists"
                      : rc == kRcNoDir ? "its directory cannot be made"
                                       : "the database could not be made";
    std::fprintf(stderr, "acclog-mktemplate: %s: %s (%d)\n", argv[1], why, rc);
    return 1;
}
