#pragma once

#include <cstdarg>
#include <functional>
#include <string>

// Stand-in for the system's debugger output: text meant for a developer's debugger, never for the
// log file. On the original system such text is invisible and almost free when no debugger is
// attached; here it goes to standard error only when someone listens, that is when
// ZUX2_DEBUG_OUTPUT is set (to anything but "0"), or, with the variable unset, when a tracer was
// attached to the process at the first text. Otherwise it is dropped before it is formatted, so a
// trace line per video frame costs nearly nothing and a desktop session's error log stays clean.

// Whether a text sent now goes anywhere.
bool debugOutputListened();

// Sends the printf-formatted text as it is (no line end is added); one write per text, so the
// texts of several threads never mix.
void debugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debugOutputV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// For tests: every text goes to the sink instead (listened or not); an empty sink restores the
// rule above.
void setDebugOutputSink(std::function<void(const std::string&)> sink);
