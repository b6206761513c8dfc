/*
 * Keeps the imported-file table on the open database connection: ensure creates it, prune drops
 * entries whose spool file has vanished, and find and record look up and insert one file's key
 * (unit, file, size, hash). Names travel as raw bytes, written as X'..' literals or bound blobs
 * and read back through SQL hex() and bytesOfHex. Hashes travel as hashText's 16 lower-case
 * digits, so a stored key compares equal to the one computed from the disk. Every call returns the
 * connection's result code, or kRcNoMemory when an allocation throws.
 */
#include "batch/spoolledger.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "cs3base/s3lite.h"
#include "dataobj/xstring.h"
#include "platform/date.h"
#include "platform/env.h"
#include "platform/result.h"

namespace {

// Upper-case hex digits of the bytes, as SQLite's hex() gives them.
std::string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // High nibble first: byte 0x3A gives "3A".
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

int digitOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Lower case is accepted too, though hex() writes upper case.
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The literal of a name: X'<hex>' (the empty blob for an empty name).
std::string blobLiteral(const std::string& bytes) {
    return "X'" + hexOf(bytes) + "'";
}

// The condition that names one spool file.
std::string whereName(const std::string& unit, const std::string& file) {
    return " WHERE spool_unit=" + blobLiteral(unit) + " AND spool_file=" + blobLiteral(file);
}

}  // namespace

std::string CXSpoolLedger::hexOfBytes(const std::string& bytes) {
    return hexOf(bytes);
}

bool CXSpoolLedger::bytesOfHex(const std::string& hex, std::string& out) {
    out.clear();
    // An odd length cannot be whole bytes; an empty string gives empty bytes and true.
    if (hex.size() % 2 != 0) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digitOf(hex[i]), lo = digitOf(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

std::string CXSpoolLedger::hashText(uint64_t hash) {
    char text[17];
    // The 16 digits plus the terminator fill the 17 bytes, zero-padded: hash 255 gives
    // 00000000000000ff.
    std::snprintf(text, sizeof text, "%016" PRIx64, hash);
    return text;
}

int CXSpoolLedger::ensure() {
    // Size and hash are part of the primary key, so a file that reuses a stored name with other
    // content gets its own row; a second insert of an identical key is refused.
    return S3LiteExecute(
        "CREATE TABLE IF NOT EXISTS TT_ACCLOG_IMPORTED ("
        "spool_unit BLOB NOT NULL, spool_file BLOB NOT NULL, file_size INTEGER NOT NULL, "
        "file_hash TEXT NOT NULL, import_time TEXT NOT NULL, "
        "PRIMARY KEY (spool_unit, spool_file, file_size, file_hash))");
}

int CXSpoolLedger::prune(const char* root, int* dropped) {
    if (dropped) *dropped = 0;
    try {
        std::vector<std::pair<std::string, std::string>> names;
        int rc = S3LiteExecute(
            "select hex(spool_unit) AS unit_hex, hex(spool_file) AS file_hex "
            "from TT_ACCLOG_IMPORTED");
        if (rc != 0) return rc;
        CS3Lite* db = S3LiteConnection();
        // No connection or an empty result skips the loop; names whose hex does not decode are
        // left out and so keep their entries.
        for (bool row = db && !db->IsNoRow(); row;) {
            CXString unitHex, fileHex;
            rc = S3LiteGetColumn("unit_hex", unitHex);
            if (rc == 0) rc = S3LiteGetColumn("file_hex", fileHex);
            if (rc != 0) return rc;
            std::string unit, file;
            if (bytesOfHex(unitHex.text(), unit) && bytesOfHex(fileHex.text(), file))
                names.emplace_back(std::move(unit), std::move(file));
            rc = S3LiteNextRow();
            if (rc == kRcNotFound) break;
            if (rc != 0) return rc;
        }
        // All names are read and the select is finalized before any DELETE runs on the same
        // connection.
        S3LiteFinalize();
        ComEnv* env = comEnv();
        // Most often the whole hour directory is gone: one look at it and one
        // statement drop all its entries. Otherwise file by file.
        std::sort(names.begin(), names.end());
        for (size_t i = 0; i < names.size();) {
            const std::string& unit = names[i].first;
            size_t end = i;
            while (end < names.size() && names[end].first == unit) ++end;
            const std::string dir = std::string(root ? root : "") + "/" + unit;
            ComStat st;
            const ComErr dirErr = env->Stat(dir.c_str(), &st);
            // Only a not-found answer counts as gone; any other Stat result falls through to the
            // file-by-file checks.
            if (dirErr == kComFileNotFound || dirErr == kComPathNotFound) {
                rc = S3LiteExecute(
                    ("DELETE FROM TT_ACCLOG_IMPORTED WHERE spool_unit=" + blobLiteral(unit))
                        .c_str());
                if (rc != 0) return rc;
                if (dropped) *dropped += static_cast<int>(end - i);
                i = end;
                continue;
            }
            for (; i < end; ++i) {
                const std::string& file = names[i].second;
                const std::string path = dir + "/" + file;
                const ComErr err = env->Stat(path.c_str(), &st);
                if (err != kComFileNotFound && err != kComPathNotFound) continue;  // there, or unknown
                rc = S3LiteExecute(
                    ("DELETE FROM TT_ACCLOG_IMPORTED" + whereName(unit, file)).c_str());
                if (rc != 0) return rc;
                if (dropped) ++*dropped;
            }
        }
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

namespace {

// The values that name one imported file: its names as the bytes they are,
// its size and the text of its hash (hash must outlive the values).
std::vector<SqlValue> keyValues(const CXSpoolLedger::Entry& entry, const std::string& hash) {
    // The order matches the four placeholders; the hash is bound as text, not a blob, to match the
    // TEXT column and hashText's form.
    std::vector<SqlValue> values(4);
    values[0].isBlob = true;
    values[0].text = entry.unit;
    values[1].isBlob = true;
    values[1].text = entry.file;
    values[2].isInteger = true;
    values[2].number = entry.size;
    values[3].text = hash;
    return values;
}

}  // namespace

// Both run once for each spool file: their prepared forms are kept for the
// day's transaction.
int CXSpoolLedger::find(const Entry& entry, bool* found) {
    *found = false;
    try {
        // Kept in a local that outlives the query, as keyValues requires.
        const std::string hash = hashText(entry.hash);
        long long n = 0;
        const int rc = S3LiteQueryBound(
            "SELECT count(*) FROM TT_ACCLOG_IMPORTED WHERE spool_unit=? AND spool_file=? "
            "AND file_size=? AND file_hash=?",
            keyValues(entry, hash), &n);
        if (rc != 0) return rc;
        *found = n > 0;
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
    return 0;
}

int CXSpoolLedger::record(const Entry& entry) {
    try {
        std::string now;
        comDateTimeNow(now);
        const std::string hash = hashText(entry.hash);
        std::vector<SqlValue> values = keyValues(entry, hash);
        SqlValue when;
        when.text = now;
        // import_time becomes the fifth value; if an identical key is already present, the insert
        // fails on the primary key and that code is returned.
        values.push_back(when);
        return S3LiteExecuteBound(
            "INSERT INTO TT_ACCLOG_IMPORTED (spool_unit, spool_file, file_size, file_hash, "
            "import_time) VALUES (?, ?, ?, ?, ?)",
            values);
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
}
