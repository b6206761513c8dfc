// What a data file written through the test record holds, kept in memory, so
// that the helper that changes a file at random ("storehold churn") and the
// test that kills it agree on every state the file may be in: objects in file
// order, each "object <id>", "value=<text>", "end", lines ended by CR LF.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace acctest {

class ChurnModel {
  public:
    bool absent = true;
    std::vector<std::pair<int, std::string>> objects;

    std::string Bytes() const {
        std::string s;
        for (const auto& [id, value] : objects)
            s += "object " + std::to_string(id) + "\r\nvalue=" + value + "\r\nend\r\n";
        return s;
    }
    // The state as one word: "absent", or the size and a hash of the bytes.
    std::string Digest() const { return absent ? "absent" : DigestOf(Bytes()); }
    static std::string DigestOf(const std::string& bytes) {
        uint64_t h = 14695981039346656037ull;
        for (unsigned char c : bytes) {
            h ^= c;
            h *= 1099511628211ull;
        }
        char text[64];
        std::snprintf(text, sizeof text, "%zu:%016llx", bytes.size(),
                      static_cast<unsigned long long>(h));
        return text;
    }

    int MaxId() const {
        int m = 0;
        for (const auto& o : objects) m = o.first > m ? o.first : m;
        return m;
    }
    int IndexOf(int id) const {
        for (size_t i = 0; i < objects.size(); ++i)
            if (objects[i].first == id) return static_cast<int>(i);
        return -1;
    }
};

}  // namespace acctest
