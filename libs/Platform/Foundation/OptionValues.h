// Values given on a command line, read strictly: plain decimal digits only (no blanks, signs,
// exponents, hex or "inf"), so that what a person typed is what the program takes or refuses.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pf {

// A plain decimal number such as "2" or "1.5" that is finite.
bool parseDecimal(const std::string& text, double& out);
// A whole number of decimal digits, at most `largest`.
bool parseWholeNumber(const std::string& text, uint64_t largest, uint64_t& out);
// A port: 1 to 65535, or 0 as well when `allowZero`.
bool parsePort(const std::string& text, bool allowZero, uint16_t& out);

// The long options ("--name") that `written` ("--na" or "--na=value") abbreviates, when it fits
// more than one and names none exactly; empty otherwise. For saying which options an ambiguous one
// could be, where getopt_long says only that it is unknown.
std::vector<std::string> optionsAbbreviatedBy(const std::string& written, const option* options);
// Why getopt_long did not take `written` (it answered '?', with `optopt` as it set it): a flag
// given a value, an abbreviation that fits several options, or an option it does not know.
std::string refusedOptionReason(const std::string& written, int optopt, const option* options);

// The text with what a terminal would act on shown as escapes: control characters as \n, \t,
// \x1b..., a backslash as \\, and bytes that are no UTF-8 as \xNN. For echoing what a person
// gave in a one-line message: it stays one line, and reaches the terminal as text only.
std::string printable(std::string_view text);

// How much of what a person gave a one-line message echoes: a value (an identifier, a number, an
// address; the longest bundle identifier is shown whole), or a file's path.
inline constexpr size_t kShownValueLength = 128;
inline constexpr size_t kShownPathLength = 1024;
// The text's first `most` bytes (never cut inside a UTF-8 character), with "..." after them when
// there is more: a refusal of a 128-KiB value stays a line a person reads.
std::string shownValue(std::string_view text, size_t most = kShownValueLength);

// Writes what a command line asked for (a help text, a version) whole to the standard output:
// empty when written, else the system's reason ("No space left on device", "Broken pipe"). A
// reader that went away is told so rather than ending the process by SIGPIPE, whatever the
// process does with that signal otherwise.
std::string writeToStandardOutput(std::string_view text);

}  // namespace pf
