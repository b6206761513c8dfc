// Plain words for the causes of failures: result codes (platform/result.h),
// system error numbers and SQLite result codes, kept in one place so that the
// batch's message lines, its standard error and the operator command say the
// same thing for the same cause.
#pragma once

#include <string>

// Words for a result code ("held by another process"), or null for 0 and for
// a code without words of its own.
const char* comResultCause(int code);
// Words for a system error number ("permission denied"); null for 0.
const char* comErrnoCause(int errnum);
// Words for an SQLite result code, primary or extended ("not an SQLite
// database"); null for 0 and for codes without words.
const char* comDbCause(int code);
// The cause a message line carries: the words of its "errno[N]" (or
// "errno=[N]") when N is not 0, else of its "dberr=[N]", else of its "ret[N]"
// ("ret=[N]", "iret[N]"); "" when it names none of them, or has a "why=[" of
// its own already. With ret -114 an errno of EACCES or EAGAIN does not count:
// a held file leaves either.
void comLineCause(const char* line, std::string& out);
// The result code a message line names in its "ret[N]" ("ret=[N]",
// "iret[N]"); false when it names none.
bool comLineResult(const char* line, int* code);
