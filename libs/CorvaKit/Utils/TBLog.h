// Logging and assertions of the whole system.
//
// Five functions write lines at three levels; a failed assertion is an error line and execution
// continues. Formats use printf syntax (objects are printed through their description text, "%s").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Qualified name of the calling function ("TBReadData::consume32"), for the function-name argument.
#define TB_FUNC (::tb::functionName(__PRETTY_FUNCTION__).c_str())

void TBLogAlways(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TBLogError(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Info-level lines are written only while info logging is on (nothing switches it on by default).
// The macros test the flag first, so a call site on a hot path pays for neither the function name
// nor its arguments while it is off.
#define TBLog(function, ...) (TBInfoLogEnabled() ? TBLogInfo_(function, __VA_ARGS__) : (void)0)
#define TBLogPlain(...) (TBInfoLogEnabled() ? TBLogPlain_(__VA_ARGS__) : (void)0)
#define TBLogComponent(component, function, ...) \
    (TBInfoLogEnabled() ? TBLogComponent_(component, function, __VA_ARGS__) : (void)0)

bool TBInfoLogEnabled();
void TBLogInfo_(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TBLogPlain_(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TBLogComponent_(const char* component, const char* function, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Writes "Assertion failure: <condition> in <function> on line <file>:<line>. <message>" as an
// error line. Never stops the process.
void TBAssertionFailed(const char* condition, const char* function, const char* file, int line,
                       const char* format, ...) __attribute__((format(printf, 5, 6)));

// Evaluates to the condition's truth so a site can guard the code that follows:
//   if (!TBAssert(len > 0, "You tried to initialize an empty TBData!")) return false;
#define TBAssert(cond, ...)                                                                   \
    ((cond) ? true : (TBAssertionFailed(#cond, TB_FUNC, __FILE__, __LINE__, __VA_ARGS__), false))

namespace tb {
// "void TBReadData::consume(int)" -> "TBReadData::consume".
std::string functionName(const char* prettyFunction);
}  // namespace tb
