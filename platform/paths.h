// Base directories, paths below them, temporary names and the age-based
// clean-up of directories.
//
// Every file of the groupware lives below one base directory. comPathSetBase
// derives the four standard directories from it once at start:
//
//   page directory       base\page
//   data directory       base\data
//   file directory       base\file
//   temporary directory  base\data/tmp
//
// (the base with every '/' turned into '\'). The system joins its own
// directories with '\' while relative paths of callers use '/', so paths mix
// both; the file functions accept both. Until comPathSetBase is called every
// directory is empty, and paths formed below them start at the root.
//
// Text results go to a std::string& out; input texts may be null (the empty
// text). Out of memory never throws: a text output is left empty, a function
// with a result returns -10 (-1 with errno ENOMEM where its failure is -1).
#pragma once

#include <functional>
#include <string>

// Longest directory text kept; longer ones are cut (never inside a two-byte
// character).
constexpr size_t kComBaseDirMax = 255;

// Sets the four directories from base. 0, or -62 when a directory did not fit
// in kComBaseDirMax characters (the directories are set all the same, cut), so
// that a caller can refuse a base that is too long; -10 when memory runs out.
// The base's bytes are the operating system's: they need not be Shift_JIS
// (see comOsSetBase), and paths below it reach the same directory whatever
// they are.
int comPathSetBase(const char* base);

// out = dir "\" name.
void comPathJoin(const char* dir, const char* name, std::string& out);
// out = data directory "\" rel; file directory "\" rel.
void comPathData(const char* rel, std::string& out);
void comPathFile(const char* rel, std::string& out);
// out = the directory above the data directory (the base as set) "\" rel.
void comPathBase(const char* rel, std::string& out);
// Copies each directory into the output given for it; a null output is skipped.
void comPathGetBase(std::string* page, std::string* data, std::string* file, std::string* temp);
// out = name "/" number, e.g. "user/12". Returns 0.
int comPathNumbered(const char* name, int number, std::string& out);

// A unique temporary file name: temporary directory "\" "temp", then the
// process id, the tick count, "." and a process-wide counter (from 1, one up
// per name), e.g. base\data/tmp\temp31205123456.7. Names of one process never
// repeat; the process id tells processes apart. No file is made and no
// directory looked at: the opener that uses the name makes missing
// directories.
//
// source is used only by the per-user form below.
void comTempName(std::string& out, const char* source);

// Seam for per-user temporary names. The application context, which knows the
// current user, installs a maker; this module never depends on the context.
// comTempName calls the maker with the output, its source argument and the
// counter value for this name; the maker returns true when it made the name
// (the context has a current user), false to fall back to the plain name.
// Either way the counter then goes up by one. Installing null removes the
// maker; the previous one is returned. The batch never installs one.
using ComTempNameUserHook = bool (*)(std::string& out, const char* source, int counter);
ComTempNameUserHook comTempNameSetUserHook(ComTempNameUserHook hook);

// Extra filter of comCleanOldEntries: true to let the entry be removed.
using ComCleanFilter = std::function<bool(const char* name, bool is_file)>;

// Removes the entries of directory dir (a directory entry with everything in
// it) that the filter (when given) accepts and that were last accessed on a
// local date no later than today + days (negative days: in the past). An entry
// without a last-access time is kept. The directory itself goes too when
// nothing is left in it. A path that names a file is not a directory to clean
// and is left alone.
//
// 0; -1 at the first entry that could not be removed (the rest stays for the
// next run); -9 for a null or empty dir. A cut-off date that cannot be formed
// removes nothing.
int comCleanOldEntries(const char* dir, int days, const ComCleanFilter& filter = nullptr);
