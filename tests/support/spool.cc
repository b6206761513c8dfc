/*
 * Helpers for tests of spool files: hex text for the fields of helper protocols, a sorted listing
 * of the spool tree, and reading a spool file back through the store into rows of column texts.
 */
#include "spool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "dataobj/store.h"
#include "support/acctable.h"
#include "support/testutil.h"

namespace acctest {

// The "-" keeps an empty text a visible field: getline drops an empty last field, so a ledger line
// ending in an empty login would otherwise split into one field too few.
std::string Hex(const std::string& bytes) {
    return bytes.empty() ? "-" : HexOf(bytes);
}

std::string Unhex(const std::string& hex) {
    if (hex == "-") return std::string();
    std::string out;
    // Each pair of digits becomes one byte; e.g. "4b31" gives "K1".
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<std::string> TabFields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
    return out;
}

std::vector<SpoolFile> SpoolFiles(const std::string& data_dir) {
    namespace fs = std::filesystem;
    std::vector<SpoolFile> out;
    const fs::path root = fs::path(data_dir) / "accesslog" / "acclogging";
    if (!fs::exists(root)) return out;
    for (const auto& hour : fs::directory_iterator(root)) {
        if (!hour.is_directory()) {
            out.push_back({hour.path().filename().string(), ""});
            continue;
        }
        for (const auto& f : fs::directory_iterator(hour.path()))
            out.push_back({hour.path().filename().string(), f.path().filename().string()});
    }
    // directory_iterator order is unspecified, so sorting makes the list stable.
    std::sort(out.begin(), out.end(), [](const SpoolFile& a, const SpoolFile& b) {
        return a.hour != b.hour ? a.hour < b.hour : a.name < b.name;
    });
    return out;
}

int ReadSpool(const std::string& rel, std::vector<SpoolRow>* rows) {
    rows->clear();
    SpoolTable table(rel);
    int rc;
    {
        CXioStore store;
        rc = store.loadAllAndFill(table);
    }
    if (rc != 0) return rc;
    for (table.setRow(0); table.hasRow(); table.nextRow(1)) {
        CXioTable::Row* row = nullptr;
        // A row the table cannot return ends the read with -1, apart from the store's own codes.
        if (table.currentRow(&row) != 0) return -1;
        rows->push_back(*row);
    }
    return 0;
}

size_t Col(const char* name) {
    for (size_t i = 0; i < std::size(kAccLogColumns); ++i)
        if (std::strcmp(kAccLogColumns[i].name, name) == 0) return i;
    // An unknown name throws, so a misspelt column fails the test at once.
    throw std::invalid_argument(name);
}

}  // namespace acctest
