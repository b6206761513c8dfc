// mktemplate <database file>: builds a template database with
// AccLogMakeTemplate and prints its result; tests kill it at random moments.
#include <cstdio>

#include "log/acclog_template.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int rc = AccLogMakeTemplate(argv[1]);
    std::printf("%d\n", rc);
    return rc == 0 ? 0 : 1;
}
