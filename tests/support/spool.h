// What the tests of access-log spool files share: hex texts for helper
// arguments, and spool files listed and read back the way the batch reads
// them (a table record through a data-file store).
#pragma once

#include <string>
#include <vector>

namespace acctest {

// Two lowercase hex digits per byte; "-" for the empty text.
std::string Hex(const std::string& bytes);
// The bytes of a Hex text.
std::string Unhex(const std::string& hex);
// The fields of a line of a helper's protocol, separated by one TAB.
std::vector<std::string> TabFields(const std::string& line);

// A file below the spool root "accesslog/acclogging" of the data directory.
struct SpoolFile {
    std::string hour;  // the directory's name
    std::string name;  // the file's name
    std::string rel() const { return "accesslog/acclogging/" + hour + "/" + name; }
};
// Every file in every directory below the spool root of the data directory
// data_dir, sorted by hour and name; entries that are no directories directly
// below the root are listed with an empty name.
std::vector<SpoolFile> SpoolFiles(const std::string& data_dir);

// A row as read back: column texts in the order of the access-log columns.
using SpoolRow = std::vector<std::string>;
// Reads the spool file rel (below the data directory of the base set with
// comPathSetBase) into a table record with the access-log columns, through a
// data-file store; 0 or the store's code.
int ReadSpool(const std::string& rel, std::vector<SpoolRow>* rows);
// Index of a column of the access-log columns.
size_t Col(const char* name);

}  // namespace acctest
