// File and directory utilities over the OS layer (env.h): path texts, simple
// file calls, parent directories on demand, tree walks with filters, and
// opening a file that other processes may hold, with bounded attempts, pauses
// and a lock report.
//
// Paths are byte texts that may mix '\' (the system's own joins) and '/'
// (relative paths of callers). Shift_JIS two-byte characters are never split
// and their second byte is never taken for a separator.
//
// errno: where a function says so it sets errno to ENOENT, EACCES, EEXIST or
// ENOSPC; elsewhere errno keeps what the failing OS call left (EAGAIN when a
// file was refused because another handle holds it).
//
// Out of memory never throws: a function with a result fails (errno ENOMEM),
// a text output is left empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/env.h"

// Longest path the directory functions handle; they fail (errno ENAMETOOLONG)
// rather than work on a cut path.
constexpr size_t kComPathMax = 511;

// ---------------------------------------------------------------------------
// Path texts

// The part before the last '/' or '\' (separator excluded); when the last
// separator is ':', the part up to and including it ("D:"); "" when there is
// no separator. Cut to size - 1 bytes (never inside a two-byte character).
void comPathDirName(const char* path, std::string& out, size_t size);
// The part after the last '/', ':' or '\'; the whole path when there is none.
// Cut to size - 1 bytes.
void comPathBaseName(const char* path, std::string& out, size_t size);
// From the last '.' to the end, '.' included; "" when there is no '.' or it
// is the first character.
void comPathExt(const char* path, std::string& out);
// In place, every '/' becomes '\'.
void comPathToBackslash(char* path);
void comPathToBackslash(std::string& path);

// ---------------------------------------------------------------------------
// Simple file calls

// 1 when the path exists (file or directory), else 0.
int comFileExists(const char* path);
// Size in bytes; 0 for a directory; -1 when the status cannot be read.
int64_t comFileStatSize(const char* path);
// Opens the file for reading (sharing read and write) and returns the low 32
// bits of its size; -1 when it cannot be opened (e.g. held exclusively).
double comFileSize(const char* path);
// Creates one directory: 0, or -1 with errno from the system.
int comMakeDir(const char* path);
// Creates an empty file that must not exist (write access, no sharing) and
// closes it: 0, or -1 (errno EEXIST when it exists, ENOENT when a directory
// is missing).
int comFileCreateNew(const char* path);
// Bytes read, 0 at end of file, -1 on failure (also for a null file).
int64_t comFileRead(ComFile* file, void* buffer, size_t count);
// 0 when all count bytes were written, else -1.
int comFileWrite(ComFile* file, const void* buffer, size_t count);
// Copies a file: 1 on success, else 0 with errno ENOENT (source or target
// directory missing), EACCES (refused or held; EROFS or EPERM when the
// system refused with them), EEXIST (fail_if_exists and
// the target exists) or ENOSPC (every other failure). A failed copy leaves no
// partial target.
int comFileCopy(const char* source, const char* target, bool fail_if_exists);
// comFileCopy overwriting, then deletes the source (a failed delete is
// ignored): 0, or -1 when the copy failed.
int comFileMove(const char* source, const char* target);

// ---------------------------------------------------------------------------
// Directories

// Makes every missing directory above path (not path itself): 0 or -1. An
// existing parent counts as failure: call it after an open or copy reported a
// missing directory.
int comMakeParentDirs(const char* path);
// The same for a caller that found the directories missing and is about to
// retry: directories that another process made meanwhile count as made, so
// two programs creating the first file of a new directory both succeed. A
// name in the way that is no directory fails with errno ENOTDIR.
int comMakeMissingParentDirs(const char* path);
// comFileCopy; when a directory is missing, makes the target's parents and
// copies again. A missing source is nothing to copy: 0. 0 or -1.
int comFileCopyMkdir(const char* source, const char* target, bool fail_if_exists);

// Called per entry: a directory with its full path (directory '\' name) and
// is_file 0, a file with its bare name and is_file 1. Returning 1 stops.
using ComEnumCallback = std::function<int(const char* name, std::string& output, int is_file)>;
// Sets output to "" and calls back for every entry (never "." or ".."). A
// missing directory, or a file, lists nothing: 0. -1 when the listing cannot
// start (errno EACCES when refused).
int comEnumDir(const char* directory, std::string& output, const ComEnumCallback& callback);

// Decides per entry of the top directory whether comRemoveTree removes it.
using ComRemoveFilter =
    std::function<bool(const char* name, bool is_file, const ComDirEntry& entry)>;
// Removes a directory tree, or a file. Without a filter everything goes; with
// one, only the accepted entries of the top directory (a directory entry
// with all it holds), and the top directory itself when that left it empty.
// A missing path is 0; -9 for a null or empty path; -1 at the first entry
// that cannot be removed (held by another process, ...).
int comRemoveTree(const char* path, const ComRemoveFilter& filter = nullptr);

// Decides per source entry whether comCopyTree copies it.
using ComCopyFilter =
    std::function<bool(const char* source_dir, const char* target_dir, const ComDirEntry& entry)>;
// Makes target a copy of source (a directory tree, or a file). Unless
// keep_extra, target entries that the source lacks are removed. Directories
// are made only as parents of copied files. 0 or -1 (or the first failing
// result).
int comCopyTree(const char* source, const char* target, const ComCopyFilter& filter = nullptr,
                bool keep_extra = false);

// ---------------------------------------------------------------------------
// Opening files that other processes may hold
//
// Each opener tries up to `attempts` times, pausing pause_seconds
// (comEnv()->SleepSeconds) after a refused attempt. When every attempt was
// refused (or attempts <= 0) it writes one lock report to the level-1 log and
// fails with errno EACCES. A null result is failure.

enum ComAccess { kComAccessRead, kComAccessReadWrite };

// Read access, sharing read (and write when shared_write). The file must
// exist: a missing file or directory fails at once with errno ENOENT. No pause
// after the last attempt. Lock mode 1, or 3 with shared_write.
std::unique_ptr<ComFile> comOpenRead(const char* path, int attempts, int pause_seconds,
                                     bool shared_write);
// Read and write access, no sharing; created when missing, its missing
// directories too. Pauses after the last attempt as well. Lock mode 0.
// A parent that is no directory (a file, a link to nothing) fails at once
// with errno ENOTDIR, as comOpenShared and comOpenLockBackup do.
std::unique_ptr<ComFile> comOpenExclusive(const char* path, int attempts, int pause_seconds);
// The given access, sharing read; created when missing, its missing
// directories too. No pause after the last attempt. Lock mode 1.
std::unique_ptr<ComFile> comOpenShared(const char* path, int attempts, int pause_seconds,
                                       ComAccess access);
// Read and write access to a file that must exist, sharing read when shared
// (lock mode 1; no pause after the last attempt) or nothing (lock mode 0;
// pauses after the last attempt as well). A missing file or directory fails
// at once with errno ENOENT: it is never created.
std::unique_ptr<ComFile> comOpenWriteExisting(const char* path, int attempts, int pause_seconds,
                                              bool shared);
// Opens path with comOpenShared (shared) or comOpenExclusive, then creates
// backup_path as a new file and makes it a byte-for-byte copy of the file as it
// was when the lock was taken (empty for an empty or new file), and returns the
// file positioned at its start, still held. A file that exists at backup_path
// is never removed nor overwritten (it may be another process's backup):
// failure with errno EEXIST, so that the caller takes another name. On any
// failure the file is closed and no backup is left.
std::unique_ptr<ComFile> comOpenLockBackup(const char* path, const char* backup_path, int attempts,
                                           int pause_seconds, bool shared, ComAccess access);
