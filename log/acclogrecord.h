// The access-log row and its writer.
//
// CXioAccLogRecord is the table record of access-log rows: the 17 columns of
// kAccLogColumns (a spool object's fields and the columns of TT_ACCESSLOG),
// held as rows with a row cursor. The batch's spool reader and its query
// conditions derive from it; a web program uses it as its access-log writer:
// attached to the application context (CXioApp::setAccLogWriter), it turns
// the SQL statements and data-file operations that the lower layers report
// through the access-log hooks into rows, and writes them at the end of the
// run as one spool file (Flush).
//
// Spool files live in hour directories below the data directory:
//   accesslog/acclogging/YYYYMMDDhh/<user>_<tick>_<mmss>
// (user: the writer's user id, 0 without one; tick: the millisecond tick
// count; mmss: minute and second; date, hour, minute and second from one
// reading of the clock). The file is a data file with one object per row, ids
// 1..n, every column as key=value, integer columns as decimal text.
//
// A spool file appears in its hour directory whole or not at all: Flush
// writes it in the temporary directory first, through a data-file store,
// syncs it, and only then gives it its name in the hour directory, never over
// an existing file (a name that is taken gives way to the next tick count).
// The batch therefore never meets a spool file cut short by a program that
// died while writing it, nor a name that two programs share; a program killed
// in the middle leaves at most a file (and its store's journal) in the
// temporary directory, which the clean-up of temporary files removes.
//
// Values are cut where the row's columns require it, never inside a two-byte
// character: cmd_name keeps its last 64 bytes, table_name its first 1024,
// target_col and proc_result_dtl their first 512, and line feeds in those
// three become blanks.
//
// Result codes: -10 out of memory (a field of a row that cannot be stored),
// -99 bad argument; the column checks of the table record (-13006 for a module
// or user id that is not an integer) and the store's codes pass through.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dataobj/table.h"
#include "dataobj/textbuf.h"
#include "dataobj/xstring.h"
#include "platform/acclog_hooks.h"
#include "platform/env.h"

class CXioAccLogRecord : public CXioSqlTable, public CXAccLogWriter {
  public:
    // Kinds a writer can enable (IsKindEnabled); the query conditions select
    // rows by the same numbers.
    static constexpr int kKindLogin = 1;   // login and logout
    static constexpr int kKindUpdate = 2;  // SQL statements and data-file updates
    static constexpr int kKindExport = 3;
    static constexpr int kKindDownload = 4;
    static constexpr int kKindMailIn = 5;
    static constexpr int kKindMailOut = 6;
    static constexpr int kKindSlots = 6;

    // Limits of the column values.
    static constexpr size_t kCmdNameMax = 64;
    static constexpr size_t kTableNameMax = 1024;
    static constexpr size_t kTargetMax = 512;
    static constexpr size_t kDetailMax = 512;

    // Statement kind while no SQL statement was made (a record fresh from the
    // constructor): the spool reader tells by it that it works on a file.
    static constexpr int kStmtNone = -1;

    // Declares the columns, captures the process id, REMOTE_ADDR, LOCAL_ADDR
    // (else SERVER_ADDR) and HTTP_USER_AGENT and the carrier class of the
    // latter; every kind disabled, switched off, statement kind -1.
    CXioAccLogRecord();
    ~CXioAccLogRecord() override;

  protected:
    // For a reader of spool files, which writes no rows of its own: the
    // columns and the statement kind only, none of the process's values
    // (the merge makes one for every spool file).
    struct ReaderOnly {};
    explicit CXioAccLogRecord(ReaderOnly);

  public:
    // The spool file's path (SpoolName).
    int getPath(std::string& out) override;

    // ----- Writer operations -----
    // out = "accesslog/acclogging/YYYYMMDDhh/<user>_<tick>_<mmss>" of now.
    int SpoolName(std::string& out);
    // True when one of the enabled kinds is kind (never for kind 0 or
    // below: an unused slot is no kind).
    bool IsKindEnabled(int kind) override;
    // One row for an INSERT, UPDATE or DELETE, "BeginTransaction", "commit"
    // or "rollback"; any other statement records nothing and gives 0. code is
    // the operation's result (-1110: an UPDATE that changed no row), dbErrCode
    // and dbErrText the database's error (0 and "" on success).
    int RecordSql(const char* statement, int code, int dbErrCode, const char* dbErrText) override;
    // One row for a data-file operation ("ins", "upd", "del", ...; nothing
    // for "rollback"): path with '\' separators, target the object id.
    int RecordFileOp(const char* operation, const char* path, const char* target, int code,
                     int errnum) override;
    // One row of another kind (a login, an export, a download, mail): the
    // table and target texts, then FinishRow.
    int RecordOperation(const char* outline, const char* table, const char* target, int code,
                        const char* detail);
    // The operations of the kinds other than data updates, recorded under
    // the message text of their key (OperationText) so that the query
    // conditions of their kind find them.
    enum Operation { kOpLogin, kOpLogout, kOpExport, kOpDownload, kOpMailIn, kOpMailOut };
    // RecordOperation with the operation's text in the language of the
    // application context (comAppIsEnglish); -110 when the message table has
    // no text for it (no row is recorded).
    int RecordNamed(Operation op, const char* table, const char* target, int code,
                    const char* detail);
    // out = the proc_outline text of op in one language (Shift_JIS): 0, or
    // -110 with out "" when the message table has none.
    static int OperationText(Operation op, bool english, std::string& out);
    // The proc_outline texts that rows of kind carry (Shift_JIS), whichever
    // language their writer used: for kind 2 the statement and data-file
    // operations, for the others the texts of their operations in both
    // languages (kind 1: none in a language without a login text). Nothing
    // for a number that is no kind. May throw bad_alloc.
    static void KindOutlines(int kind, std::vector<std::string>& out);
    // Module ids under which the login program records logins and logouts;
    // kind 1 of the query conditions selects them.
    static constexpr const char* kLoginModuleIds[] = {"-1001", "-1000"};
    // Completes the row under the cursor from the table and target buffers,
    // the outline, the code (stored as 0 when positive) and the detail, and
    // advances the cursor. -10 when a field cannot be stored; FillCommon's
    // failure as it is.
    int FinishRow(const char* outline, int code, const char* detail);
    // access_time, serial_no (cursor + 1), the captured and the request
    // values of the row under the cursor; the first failure.
    int FillCommon();
    // Writes every row into one new spool file, then drops the rows (serial
    // numbers start at 1 again). The writer is off while it writes, so the
    // store's own reports are not recorded, and back in its former state
    // after. 0 (also without rows), or the failure; a failure loses the rows
    // and leaves no spool file. The hooks ignore the result.
    int Flush() override;
    bool isOn() const override { return on_; }

    // The target of a WHERE clause: the text after the first "where " (ASCII
    // case ignored) outside quoted literals; false when there is none.
    static bool ExtractWhere(const char* text, std::string& out);
    // The id columns of an INSERT ("<table> (<names>) VALUES (<values>)",
    // the text after "insert into "): "name=value" of every column whose name
    // begins with "SID_" or ends with its first "ID" (ASCII case ignored),
    // joined by ","; false when the lists cannot be walked or no column
    // counts. Names and values keep their leading blanks and lose their
    // trailing ones; a quoted value runs to the first ',' outside quotes
    // (a backslash escapes the byte after it, a doubled quote stays inside);
    // a value without such an end runs to the statement's last character.
    static bool ExtractKeyColumns(const char* text, std::string& out);
    // Mobile carrier class of a user agent: "1" DoCoMo; "2" SoftBank,
    // Vodafone, J-PHONE, MOT-; "3" Mozilla with DDIPOCKET or WILLCOM; "4"
    // UP.Browser; "0" otherwise (the first that matches, case ignored).
    static const char* CarrierClass(const char* userAgent);

    // ----- Writer state -----
    void setOn(bool on) { on_ = on; }
    // Slot index 0..5 holds kind (0: none); -99 for another index.
    int setEnabledKind(int index, int kind);
    // Request values of the web program that owns the writer.
    int setModuleId(const char* id) { return moduleId_.set(id); }
    int setCommand(const char* command) { return command_.set(command); }
    int setUserId(const char* id) { return userId_.set(id); }
    int setLoginName(const char* name) { return loginName_.set(name); }
    int setProgramName(const char* name) { return programName_.set(name); }
    // The captured values.
    const std::string& processIdText() const { return pid_; }
    const std::string& remoteAddr() const { return remoteAddr_; }
    const std::string& localAddr() const { return localAddr_; }
    const std::string& userAgent() const { return userAgent_; }
    const char* carrier() const { return carrier_; }

  private:
    // SpoolName of a clock reading (YYYYMMDDhhmmss) and a tick count.
    int spoolNameAt(const std::string& now, uint32_t tick, std::string& out);
    // ExtractKeyColumns on a text that is not null; may throw bad_alloc.
    static bool keyColumns(const char* text, std::string& out);
    // Writes the rows into a file in the temporary directory, then gives it
    // its spool name.
    int writeSpool();
    int publish(const std::string& stagePath);
    // Gives the held file at stagePath its spool name (out: path); madeDirs
    // tells whether directories were made for it. May throw bad_alloc.
    int nameSpool(ComFile& file, const std::string& stagePath, std::string& path, bool* madeDirs);
    // Stores text as column name of the current row; -10 on failure.
    int storeOrNoMemory(const char* name, const char* text);

    std::string pid_;
    std::string remoteAddr_;
    std::string localAddr_;
    std::string userAgent_;
    const char* carrier_ = "0";
    std::array<int, kKindSlots> kinds_{};
    bool on_ = false;

    CXString moduleId_;
    CXTextBuf command_;
    CXString userId_;
    CXTextBuf loginName_;
    CXTextBuf programName_;

    CXTextBuf table_;
    CXTextBuf target_;
};
