// Keeps the layering of the library honest by reading its #include lines.
//
// The library modules, lowest first: platform < dataobj < cs3base < cxiocom <
// log < batch. A file may include its own module and the ones below it, never
// one above (a lower layer that must call a higher one gets a small abstract
// seam that the higher one installs). Inside the library, files include each
// other by their module path ("dataobj/store.h"), so that every include is
// seen here. And no include circle may form: a header and its source file
// count as one unit, so record.cc including store.h while store.h includes
// record.h is a circle between record and store.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/testutil.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kModules = {"platform", "dataobj", "cs3base",
                                           "cxiocom",  "log",     "batch"};

int rankOf(const std::string& module) {
    auto it = std::find(kModules.begin(), kModules.end(), module);
    return it == kModules.end() ? -1 : static_cast<int>(it - kModules.begin());
}

std::string firstPart(const std::string& path) {
    return path.substr(0, path.find('/'));
}

// A header and its source file are one unit: the path without extension.
std::string unitOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    return (dot == std::string::npos || (slash != std::string::npos && dot < slash))
               ? path
               : path.substr(0, dot);
}

struct Include {
    int line;
    std::string target;  // as written between the quotes or brackets
    bool quoted;
};

// The #include lines of a file, outside block comments.
std::vector<Include> includesOf(const fs::path& file) {
    static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<Include> out;
    std::ifstream in(file);
    std::string line;
    bool inComment = false;
    for (int n = 1; std::getline(in, line); ++n) {
        std::string code;
        for (size_t i = 0; i < line.size();) {
            if (inComment) {
                const size_t end = line.find("*/", i);
                if (end == std::string::npos) break;
                inComment = false;
                i = end + 2;
            } else if (line.compare(i, 2, "/*") == 0) {
                inComment = true;
                i += 2;
            } else if (line.compare(i, 2, "//") == 0) {
                break;
            } else {
                code += line[i++];
            }
        }
        std::smatch m;
        if (code.find('#') != std::string::npos && std::regex_search(code, m, kInclude))
            out.push_back({n, m[2], m[1] == "\""});
    }
    return out;
}

// Every breach of the layering in the library below root, one text each
// ("file:line: what"); empty when the tree is layered.
std::vector<std::string> layeringProblems(const fs::path& root) {
    std::vector<std::string> problems;
    std::map<std::string, std::set<std::string>> edges;                // unit -> included units
    std::map<std::pair<std::string, std::string>, std::string> where;  // edge -> file:line
    std::set<std::string> files;

    for (const std::string& module : kModules) {
        const fs::path dir = root / module;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cc")) continue;
            files.insert(fs::relative(entry.path(), root).generic_string());
        }
    }
    for (const std::string& file : files) {
        const std::string module = firstPart(file);
        for (const Include& inc : includesOf(root / file)) {
            const std::string at = file + ":" + std::to_string(inc.line);
            const std::string other = firstPart(inc.target);
            const bool ofModule = inc.target.find('/') != std::string::npos && rankOf(other) >= 0;
            if (!ofModule) {
                if (inc.quoted)
                    problems.push_back(at + ": includes \"" + inc.target +
                                       "\", which is no module path (write module/name.h)");
                continue;  // a system or library header
            }
            if (rankOf(other) > rankOf(module))
                problems.push_back(at + ": includes " + inc.target + ", but " + module +
                                   " lies below " + other);
            const std::string from = unitOf(file), to = unitOf(inc.target);
            if (from == to) continue;
            edges[from].insert(to);
            where.emplace(std::make_pair(from, to), at);
        }
    }

    // Circles: a depth-first walk; an edge back to a unit on the current path
    // closes one. Each circle is reported once, by its set of units.
    std::map<std::string, int> state;  // 0 unseen, 1 on the path, 2 done
    std::vector<std::string> path;
    std::set<std::set<std::string>> reported;
    std::function<void(const std::string&)> walk = [&](const std::string& unit) {
        state[unit] = 1;
        path.push_back(unit);
        for (const std::string& next : edges[unit]) {
            if (state[next] == 1) {
                auto from = std::find(path.begin(), path.end(), next);
                std::vector<std::string> circle(from, path.end());
                if (!reported.insert({circle.begin(), circle.end()}).second) continue;
                std::string text = "include circle:";
                for (size_t i = 0; i < circle.size(); ++i) {
                    const std::string& to = circle[(i + 1) % circle.size()];
                    text += " " + where[{circle[i], to}] + " -> " + to + ";";
                }
                problems.push_back(text);
            } else if (state[next] == 0) {
                walk(next);
            }
        }
        path.pop_back();
        state[unit] = 2;
    };
    for (const auto& [unit, targets] : edges)
        if (state[unit] == 0) walk(unit);
    return problems;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += "  " + l + "\n";
    return out;
}

TEST(Layering, LibraryIncludesOnlyLowerLayersAndNoCircle) {
    const std::vector<std::string> problems = layeringProblems(ACCLOG_SOURCE_DIR);
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// The checker itself, on small trees: each case lists its files (path and
// content) and a text that every expected problem contains, in order.
struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> expected;
};

TEST(Layering, CheckerFindsEveryKindOfBreach) {
    const std::vector<Case> cases = {
        {"clean tree, own module and lower ones, system headers",
         {{"platform/env.h", "#include <string>\n"},
          {"platform/env.cc", "#include \"platform/env.h\"\n"},
          {"dataobj/store.h", "#include \"platform/env.h\"\n#include <vector>\n"},
          {"batch/main/prog.cc", "#include \"batch/x.h\"\n#include \"dataobj/store.h\"\n"},
          {"batch/x.h", "#pragma once\n"}},
         {}},
        {"a hook in log that lower layers report through",
         {{"log/acclog_hooks.h", "#pragma once\n"},
          {"dataobj/store.cc", "#include \"dataobj/store.h\"\n\n#include \"log/acclog_hooks.h\"\n"},
          {"cs3base/s3lite.cc", "  #  include \"log/acclog_hooks.h\"\n"}},
         {"cs3base/s3lite.cc:1: includes log/acclog_hooks.h, but cs3base lies below log",
          "dataobj/store.cc:3: includes log/acclog_hooks.h, but dataobj lies below log"}},
        {"platform includes nothing above it, in brackets neither",
         {{"platform/files.cc", "#include <dataobj/xstring.h>\n"}},
         {"platform/files.cc:1: includes dataobj/xstring.h, but platform lies below dataobj"}},
        {"record and store as units: record.cc includes store.h, store.h includes record.h",
         {{"dataobj/record.h", "#pragma once\n"},
          {"dataobj/record.cc", "#include \"dataobj/record.h\"\n#include \"dataobj/store.h\"\n"},
          {"dataobj/store.h", "#include \"dataobj/record.h\"\n"}},
         {"include circle: dataobj/record.cc:2 -> dataobj/store; dataobj/store.h:1 -> "
          "dataobj/record;"}},
        {"a circle of three headers across two modules",
         {{"cxiocom/a.h", "#include \"cxiocom/b.h\"\n"},
          {"cxiocom/b.h", "#include \"cxiocom/c.h\"\n#include \"dataobj/d.h\"\n"},
          {"cxiocom/c.h", "#include \"cxiocom/a.h\"\n"},
          {"dataobj/d.h", "#include <string>\n"}},
         {"include circle: cxiocom/a.h:1 -> cxiocom/b; cxiocom/b.h:1 -> cxiocom/c; "
          "cxiocom/c.h:1 -> cxiocom/a;"}},
        {"an include that does not say its module is not let through",
         {{"dataobj/store.cc", "#include \"store.h\"\n"}, {"dataobj/store.h", ""}},
         {"dataobj/store.cc:1: includes \"store.h\", which is no module path"}},
        {"commented-out includes do not count",
         {{"platform/a.cc",
           "// #include \"batch/x.h\"\n/*\n#include \"batch/x.h\"\n*/\n"
           "/* x */ #include \"platform/a.h\"\n"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        acctest::TempDir dir;
        for (const auto& [path, content] : c.files) {
            const fs::path full = fs::path(dir.path()) / path;
            fs::create_directories(full.parent_path());
            acctest::WriteFile(full.string(), content);
        }
        const std::vector<std::string> problems = layeringProblems(dir.path());
        ASSERT_EQ(problems.size(), c.expected.size()) << joined(problems);
        for (size_t i = 0; i < problems.size(); ++i)
            EXPECT_NE(problems[i].find(c.expected[i]), std::string::npos)
                << problems[i] << "\n  expected to contain: " << c.expected[i];
    }
}

}  // namespace
