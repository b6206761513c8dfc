// The frame of a batch program: a generic batch application (CXBatchApp) and
// one that repeats a job on a fixed-rate schedule (CXBatchIntervalApp).
//
// A program derives from one of them, overrides the operations it needs one
// at a time, and runs it from main:
//
//   CXMyBatch app;
//   return app.Run(argc, argv);   // Init, Main when Init gave 0, Report, Exit
//
// The command line is the program name, the groupware's base directory (an
// asterisk stands for a blank, so a path with blanks passes as one argument)
// and whatever the subclass reads after it. Init checks that the base
// directory exists and holds a non-empty "qzweb.exe", sets the base paths,
// makes the status object (NewStatus) and the application context with its
// settings. Report prints the only text the frame ever puts on standard
// output: the usage message of result 10 or 11.
//
// The interval loop runs one cycle (Check, DoWork, AfterWork) per interval
// until IsStopRequested says so, a stop signal arrived (comStopSignalled), or a
// cycle fails. The schedule is fixed-rate: a cycle is due one interval after
// the previous one was due, not after it ended; a cycle that overran its
// interval is followed at once, and the schedule restarts from that moment.
// A non-positive interval makes the cycles follow each other without sleeping.
// A wake-up (comSleepWake, SIGHUP in a program with the signal handlers) ends
// the sleep between cycles, or skips it when it came during the cycle: the
// next cycle starts at once and the schedule restarts from it.
//
// Neither class knows what the job is; a subclass supplies it.
//
// Result codes: 10 no argument, 11 base directory or qzweb.exe missing (also
// a base directory too long for the base paths), -10 no status object; the
// application context's codes (cxiocom/app.h) and those of the subclass pass
// through; the next-start mark's -10007 when it refuses a value.
#pragma once

#include <cstdint>
#include <string>

#include "dataobj/xstring.h"

class CXBatStatus;

// Why a base directory cannot be used (CXBatchApp::SetBaseDir).
enum class CXBaseDirFault {
    kNone,
    kMissing,      // it does not exist or cannot be examined
    kNoMainExe,    // no "qzweb.exe" in it
    kEmptyMainExe, // "qzweb.exe" is empty
    kTooLong,      // too long for the base paths
};

class CXBatchApp {
  public:
    // The web application's main executable, which marks a base directory.
    static constexpr const char* kMainExe = "qzweb.exe";

    // The checks of Init on a base directory (it exists and holds a non-empty
    // kMainExe; it fits the base paths) and, when it passes them, the base
    // paths set from it. Programs that work on an installation beside the
    // batch take it the same way.
    static CXBaseDirFault SetBaseDir(const char* base);

    CXBatchApp() = default;
    CXBatchApp(const CXBatchApp&) = delete;
    CXBatchApp& operator=(const CXBatchApp&) = delete;

    // Virtual operations, in this order.

    // Init; Main when Init gave 0; then Report and Exit with the result, which
    // is returned (the program's exit status).
    virtual int Run(int argc, char** argv);
    // The command line and the environment (see the top of this file).
    // argv[BaseDirArg()] is changed in place: every '*' becomes a blank.
    virtual int Init(int argc, char** argv);
    // Destroys the status object, flushes the access-log hook and releases
    // the application context with its run-wide objects.
    virtual void Exit(int result);
    // The job. Here: 0.
    virtual int Main();
    // Prints "A starting argument is inaccurate.\n" for 10 and "A basic
    // directory path is inaccurate.\n" for 11 on standard output; nothing for
    // any other result.
    virtual void Report(int result);
    // A new status object, or null. Here: null.
    virtual CXBatStatus* NewStatus();
    // Frees a status object NewStatus made. Here: nothing.
    virtual void DeleteStatus(CXBatStatus* status);
    // Status object := NewStatus(); 0, or -10 when there is none.
    virtual int CreateStatus();
    // DeleteStatus(status object); the status object is none afterwards.
    virtual void DestroyStatus();
    // Init needs more than this many entries in argv. Here: 1.
    virtual int MinArgs();
    // Index of the base directory in argv; below 1: no base directory, and
    // Init then sets up nothing. Here: 1.
    virtual int BaseDirArg();
    virtual ~CXBatchApp();

  protected:
    CXBatStatus* statusObject() const { return status_; }

  private:
    CXBatStatus* status_ = nullptr;  // owned; freed through DeleteStatus
};

class CXBatchIntervalApp : public CXBatchApp {
  public:
    // The base Init, then the next-start mark := now.
    int Init(int argc, char** argv) override;
    void Exit(int result) override;
    // The loop: while no stop is asked for (IsStopRequested, or a stop
    // signal): c := Check(); c < 0 ends the loop with c; c = 0 runs
    // AfterWork(DoWork()), whose non-zero result ends the loop; c > 0 skips
    // the job this time. Then the wait (NextWait; a negative result ends the
    // loop) and the sleep. A stop signal ends the loop after the job, without
    // the wait. 0 when the loop ended on a stop.
    int Main() override;

    // Added virtual operations, in this order.

    // Whether this pass runs the job: < 0 an error, 0 run it, > 0 skip it.
    // Here: 0.
    virtual int Check();
    // Runs after the job with its result; its result ends the loop when not
    // 0. Here: flushes the access-log hook and returns result.
    virtual int AfterWork(int result);
    // The job of one cycle. Here: 0.
    virtual int DoWork();
    // Whether the loop is to end before the next cycle. Here: true, so the
    // plain interval application runs no cycle.
    virtual bool IsStopRequested();
    // The interval; not positive: no sleeping. Here: 60.
    virtual int IntervalSeconds();
    // Seconds to sleep until the next cycle is due, with the next-start mark
    // moved to that moment (see the .cc); an empty mark becomes now, 0. A
    // negative result is the mark's refusal of the new value.
    virtual int NextWait();

    // 1 while Main loops; 0 before, and after a loop that ended on a stop.
    bool running() const { return running_; }
    // The local date-time YYYYMMDDhhmmss at which the current cycle was due.
    const CXDateTimeString& nextStart() const { return nextStart_; }

    // Seconds from one local date-time YYYYMMDDhhmmss to another as the wall
    // clock reads them: 0 when either is not a valid date with hour 0..24,
    // minute 0..59 and second 0..59.
    static int64_t ElapsedSeconds(const char* from, const char* to);
    // out := the stamp moved on by seconds (>= 0) as the wall clock reads it;
    // "" when the stamp is not valid (as above).
    static void AddSeconds(const char* stamp, int64_t seconds, std::string& out);

  protected:
    int setNextStart(const char* stamp) { return nextStart_.set(stamp); }

  private:
    bool running_ = false;
    CXDateTimeString nextStart_;
};
