#include "cxiocom/app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "cs3base/s3lite.h"
#include "cs3base/sqlstore.h"
#include "cxiocom/office.h"
#include "cxiocom/webobjects.h"
#include "dataobj/datafile.h"
#include "dataobj/journal.h"
#include "platform/acclog_hooks.h"
#include "platform/date.h"
#include "platform/diag.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "platform/text.h"

namespace {

// Built-in defaults of this product's own pages.
constexpr char kDefaultHelpUrl[] = "https://localhost/help/";
constexpr char kDefaultCopyright[] = "acclog";

constexpr int kDefaultTempDays = 3;

// The context of the process. Not a smart pointer: it must not outlive the
// modules its destructor calls at process exit; comAppRelease destroys it.
CXioApp* g_app = nullptr;

const char* envText(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The value of the cookie "cid" in the request's cookies, or "" when the
// process is no web program or the cookie is missing or empty.
std::string cidCookie() {
    const char* cookies = std::getenv("HTTP_COOKIE");
    if (!cookies) return std::string();
    const std::string all = cookies;
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t end = all.find(';', pos);
        if (end == std::string::npos) end = all.size();
        size_t start = all.find_first_not_of(' ', pos);
        if (start < end && all.compare(start, 4, "cid=") == 0) {
            std::string value = all.substr(start + 4, end - start - 4);
            if (!value.empty()) return value;
        }
        pos = end + 1;
    }
    return std::string();
}

// The per-user form of comTempName: data directory "/" user/<id>
// "/tmp/temp", the last component of source, process id, tick count, "." and
// the counter.
bool userTempName(std::string& out, const char* source, int counter) {
    if (!g_app || !g_app->currentUser()) return false;
    std::string data;
    comPathGetBase(nullptr, &data, nullptr, nullptr);
    std::string component;
    if (source && *source) comPathBaseName(source, component, 1024);
    std::string user;
    comPathNumbered("user", g_app->currentUser()->id(), user);
    ComEnv* env = comEnv();
    char tail[64];
    std::snprintf(tail, sizeof tail, "%d%u.%d", env->ProcessId(),
                  static_cast<unsigned>(env->TickCount()), counter);
    std::string name = data;
    name += '/';
    name += user;
    name += "/tmp/temp";
    name += component;
    name += tail;
    out = std::move(name);
    return true;
}

// What the database layer traces into: today's log file, or none.
const char* traceLogPath() {
    return g_app ? g_app->logfname.text() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// CXioApp

CXioApp::CXioApp() {
    clearFields();
}

CXioApp::~CXioApp() = default;

int CXioApp::setField(const char* /*key*/, const char* /*text*/) {
    return kRcNoField;
}

bool CXioApp::isAudited() {
    return true;
}

void CXioApp::clearFields() {
    // The defaults below are constant texts that their values accept; only
    // the outside texts (cookie, script name) can be refused, and then the
    // value stays at its fallback.
    const std::string cookie = cidCookie();
    if (cookie.empty() || cid.set(cookie.c_str()) != 0) (void)cid.set("1");
    (void)maxuser.set("1000");
    (void)maxdir.set("1000");
    logfname.clear();
    logfnameSetting.clear();
    (void)deluser.set("100");
    pdxserver.clear();
    scriptUrl.clear();
    (void)scriptUrl.set(envText("SCRIPT_NAME"));
    (void)url.set(kDefaultHelpUrl);
    (void)copyright.set(kDefaultCopyright);
    fldlang.clear();
    (void)tempdelday.set("3");
    (void)fldmdecimal.set("0");
    locklogfname.clear();

    for (CXString& t : pageTexts) t.clear();
    (void)pageTexts[0].set("adminmenu");
    (void)pageTexts[1].set("copyright");
    // Eight flags on, one off, two on, two off.
    pageFlags = {true, true, true, true, true, true, true, true, false, true, true, false, false};
    mailLink.clear();
}

int CXioApp::getPath(std::string& out) {
    out = "app";
    return 0;
}

int CXioApp::writeFields(CXioDataFile& image) {
    const struct {
        const char* key;
        const CXString* value;
    } fields[] = {
        {"cid", &cid},
        {"maxuser", &maxuser},
        {"maxdir", &maxdir},
        {"logfname", &logfnameSetting},
        {"deluser", &deluser},
        {"pdxserver", &pdxserver},
        {"Url", &url},
        {"copyright", &copyright},
        {"locklogfname", &locklogfname},
    };
    for (const auto& f : fields) {
        int ret = image.setField(f.key, f.value->text());
        if (ret != 0) return ret;
    }
    return 0;
}

int CXioApp::readFields(CXioDataFile& image) {
    int ret = image.getField("cid", cid);
    if (ret == 0) ret = image.getField("maxuser", maxuser);
    if (ret == 0) ret = image.getField("maxdir", maxdir);
    if (ret == 0) ret = image.getField("logfname", logfname);
    if (ret != 0) return ret;
    // The log file serves only the day whose date its path holds.
    (void)logfnameSetting.set(logfname.text());  // same width: cannot be refused
    if (!logfname.isEmpty()) {
        std::string today;
        comDateToday(today);
        if (comStrFind(logfname.text(), today.c_str()) < 0) logfname.clear();
    }

    ret = image.getField("deluser", deluser);
    if (ret != 0) return ret;

    CXString256 server;
    ret = image.getField("pdxserver", server);
    if (ret != 0) return ret;
    (void)pdxserver.set(server.text());  // same width: cannot be refused
    std::string script = server.text();
    script += envText("SCRIPT_NAME");
    ret = scriptUrl.set(script.c_str());
    if (ret != 0) return ret;

    ret = image.getField("Url", url);
    if (ret == 0) ret = image.getField("copyright", copyright);
    if (ret == 0) ret = image.getField("fldlang", fldlang);
    if (ret == 0) ret = image.getField("tempdelday", tempdelday);
    if (ret == 0) ret = image.getField("fldmdecimal", fldmdecimal);
    if (ret == 0) ret = image.getField("locklogfname", locklogfname);
    return ret;
}

void CXioApp::setCurrentUser(std::unique_ptr<CXioUser> user) {
    currentUser_ = std::move(user);
}

void CXioApp::setAccLogWriter(std::unique_ptr<CXAccLogWriter> writer) {
    comAccLogAttach(std::move(writer));
}

// ---------------------------------------------------------------------------
// Process-wide functions

CXioApp* comApp() {
    return g_app;
}

int comAppInit() {
    if (g_app) return 0;

    CXioApp* app = new (std::nothrow) CXioApp;
    if (!app) return kRcNoMemory;
    if (comMsgOpen() != 0) {
        delete app;
        return kRcNoMemory;
    }
    g_app = app;
    comTempNameSetUserHook(&userTempName);
    S3LiteSetTracePathSource(&traceLogPath);
    S3LiteInstallSqlStore();  // table records reach the database through the context's process

    int ret = app->load(1);
    if (ret == kRcNotFound) ret = 0;  // no "app" file: the defaults
    if (ret != 0) return ret;

    comLogSetFile(app->logfname.text());
    // The file layer reports exhausted lock retries to level 1; without a
    // registration they would be dropped.
    if (!app->locklogfname.isEmpty()) {
        ret = comLogLevelSet(1, app->locklogfname.text());
        if (ret != 0) return ret;
    }
    return 0;
}

int comAppPrepare() {
    CXioApp* app = g_app;
    if (!app) return kRcNoContext;

    app->mailSettings_.reset();
    app->mailSettings_.reset(new (std::nothrow) CXioMailSettings);
    if (!app->mailSettings_) return kRcNoMemory;
    app->userSettings_.reset();
    app->userSettings_.reset(new (std::nothrow) CXioUserSettings);
    if (!app->userSettings_) return kRcNoMemory;

    CXioUser* user = app->currentUser();
    int ret;
    if (user) {
        ret = app->userSettings_->loadForUser(*user);
        if (ret != 0) return ret;
        ret = app->mailSettings_->loadForUser(*user);
        if (ret != 0) return ret;
    }

    app->moduleIndex_.reset();
    app->moduleIndex_.reset(new (std::nothrow)
                                CXioModuleIndexList(user ? user->group.text() : nullptr));
    if (!app->moduleIndex_) return kRcNoMemory;
    ret = app->moduleIndex_->loadAll();
    if (ret != 0 && ret != kRcNotFound && ret != kRcNotLoaded) return ret;

    // Which mail link pages show is decided by the web programs' page
    // output; a program without a user shows none.
    app->mailLink.clear();

    app->office_.reset();
    app->office_.reset(new (std::nothrow) CXioOffice);
    if (!app->office_) return kRcNoMemory;
    return app->office_->reload();
}

void comAppRelease() {
    // The web programs' run-wide caches (upload work files, module objects,
    // message texts) are not held by this library: nothing to release here.
    if (g_app) {
        comTempNameSetUserHook(nullptr);
        S3LiteSetTracePathSource(nullptr);
        S3LiteRemoveSqlStore();
        comAccLogDetach();
        comMsgClose();
        delete g_app;
        g_app = nullptr;
    }
    comLogLevelRelease();
}

CXioUser* comAppCurrentUser() {
    return g_app ? g_app->currentUser() : nullptr;
}

bool comAppIsEnglish() {
    return g_app && (g_app->fldlang.compare("us") == 0 || g_app->fldlang.compare("en") == 0);
}

int comTempClean(const char* user) {
    std::string dir;
    if (user && *user) {
        std::string rel;
        comPathNumbered("user", std::atoi(user), rel);
        rel += "/tmp";
        comPathData(rel.c_str(), dir);
    } else {
        comPathData("tmp", dir);
    }
    // A negative setting would put the cut-off in the future and remove every
    // temporary file, the backup copies that open stores of other programs
    // need for their rollback included: it counts as unset.
    int days = g_app ? g_app->tempdelday.toInt() : kDefaultTempDays;
    if (days <= 0) days = kDefaultTempDays;
    if (user && *user) return comCleanOldEntries(dir.c_str(), -days);
    // The journals of data files are never removed by age: one that nobody
    // holds is the only way back for its file, and is applied instead.
    int journals = CXioJournal::cleanOld(-days);
    int rc = comCleanOldEntries(dir.c_str(), -days, [](const char* name, bool is_file) {
        return is_file || std::strcmp(name, "journal") != 0;
    });
    return rc != 0 ? rc : journals;
}
