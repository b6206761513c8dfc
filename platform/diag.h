// Diagnostic sinks. None of them ever interrupts or fails the caller.
//
//  - Message buffer: the lines that explain the next status record. It exists
//    only between comMsgOpen and comMsgClose (the application context opens
//    and closes it); without it every call is a no-op. Messages are stored
//    hex-encoded: two lowercase hex digits per byte, a line feed as CR LF, a
//    carriage return dropped, and CR LF after each message unless the buffer
//    is still empty. So "ab" is stored as "6162\r\n", "a\nb" as
//    "61\r\n62\r\n".
//  - Log file: one timestamped entry per comLogPrint ("2009/04/01 09:05:07 "
//    then the message, every LF stored as CR LF), opened in append mode and
//    closed for each entry so nothing is lost when the process dies. A file
//    that cannot be opened loses the entry silently.
//  - Level logs: further log files registered under level numbers
//    (comLogLevelSet); level 1 receives exhausted lock retries.
//
// With the causes on (comMsgCauses), a message that names a result code, a
// system error number or an SQLite code whose cause is known
// (platform/causes.h) gets the cause in plain words as a trailing
// " why=[...]", unless it says why itself.
//
// Formatting is printf-style; formatted messages are cut (never inside a
// two-byte character) at 8191 bytes for the buffer and the level logs, 16383
// for the log file. The functions leave errno as they found it, so a caller
// can still report it after logging.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

// Sets the log file: a non-empty path (at most 511 bytes are kept) enables it,
// a null or empty path disables it.
void comLogSetFile(const char* path);
// Writes one entry to the log file when it is enabled.
void comLogPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Registers path as the log file of level, replacing an earlier registration
// of that level; a null or empty path removes it. 0, or -10 out of memory.
int comLogLevelSet(int level, const char* path);
// Writes one entry to the file of level; nothing when the level has none.
void comLogLevelPrint(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Drops every level registration.
void comLogLevelRelease();

// Creates the empty message buffer (replacing any earlier one); 0 or -10.
int comMsgOpen();
// Destroys the message buffer.
void comMsgClose();
// Appends one encoded message. 0 (also without a buffer), or -10 when the
// buffer cannot grow; then it keeps what it held.
int comMsgAppend(const char* format, ...) __attribute__((format(printf, 1, 2)));
int comMsgAppendV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// The buffer's text ("" after a clear); null when there is no buffer. Valid
// until the next append, clear or close.
const char* comMsgGet();
// Empties the buffer.
void comMsgClear();
// Removes every message of the buffer that is exactly line (one line, no
// line feed in it), so that a report made again and again takes one line
// however long nobody stores the buffer. Keeps errno.
void comMsgDropLine(const char* line);
// Switches the causes of messages on or off (off at the start). A program
// whose lines an operator reads switches them on.
void comMsgCauses(bool on);
bool comMsgCausesOn();
// The echo: with a non-empty prefix every appended message is also written to
// standard error, each of its lines as prefix + line, whether a buffer exists
// or not; a message the same as the one before it is not written again. Null
// or "" switches it off. A long-running program switches it on so that its
// service log shows what it records.
void comMsgEcho(const char* prefix);
// The cause in plain words of the last appended message that named result
// in its "ret[N]" and carried a cause; null when there was none. Valid until
// the next append.
const char* comMsgLastCause(int result);
// Writes one line prefix + text to standard error when the echo is on.
void comMsgEchoLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The messages of an encoded text (the buffer, or the msg field of a status
// record, whose file keeps each CR LF as a LF): each line decoded from its
// hex digits; a line feed inside a message ends a line too, as the encoding
// stores it. Text that is not two
// hex digits (written by another program) is kept as it stands. 0, or -10
// when memory runs out (lines is then empty); null gives no lines.
int comMsgDecode(const char* encoded, std::vector<std::string>& lines);
