/*
 * Decides once per process whether debug text goes to standard error or is dropped, and caches
 * that choice in g_mode so later calls cost one atomic load. mode() settles the rule lazily under
 * g_sinkLock. A sink from setDebugOutputSink replaces the destination, and g_ruleMode keeps the
 * rule so clearing the sink can restore it.
 */
#include "platform/DebugOutput.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// kUnknown only means the rule is not worked out yet; once set, g_mode never returns to it.
enum Mode : int { kUnknown, kDropped, kStandardError, kSink };

std::atomic<int> g_mode{kUnknown};
int g_ruleMode = kUnknown; // what the environment decided, kept while a sink is set
std::mutex g_sinkLock;     // guards g_sink and g_ruleMode
std::function<void(const std::string&)> g_sink;

bool tracerAttached()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return false;
    char line[256];
    bool traced = false;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            // The field holds the tracer's process id, 0 when none; atoi skips the whitespace
            // after the colon.
            traced = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(status);
    return traced;
}

int ruleMode()
{
    const char* asked = std::getenv("ZUX2_DEBUG_OUTPUT");
    if (asked)
        return *asked && std::strcmp(asked, "0") != 0 ? kStandardError : kDropped;
    return tracerAttached() ? kStandardError : kDropped;
}

int mode()
{
    // Double-checked: the common path is one acquire load, and the rule is computed under the lock
    // at most once.
    int m = g_mode.load(std::memory_order_acquire);
    if (m != kUnknown)
        return m;
    std::lock_guard<std::mutex> hold(g_sinkLock);
    m = g_mode.load(std::memory_order_acquire);
    if (m == kUnknown) {
        g_ruleMode = ruleMode();
        m = g_ruleMode;
        g_mode.store(m, std::memory_order_release);
    }
    return m;
}

std::string formatText(const char* text, va_list args)
{
    char small[512];
    va_list again;
    va_copy(again, args);
    // vsnprintf consumes args, so the copy serves a second pass, which texts under 512 bytes never
    // need. A 600-byte text gives n = 600: the string is sized 601 for the zero, formatted again,
    // then trimmed to 600.
    const int n = std::vsnprintf(small, sizeof small, text, args);
    std::string out;
    if (n < 0) {
        va_end(again);
        return out;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(&out[0], out.size(), text, again);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return out;
}

void writeAll(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0)
            return; // nobody to tell about a closed standard error
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

bool debugOutputListened()
{
    return mode() != kDropped;
}

void debugOutputV(const char* format, va_list args)
{
    const int m = mode();
    if (m == kDropped)
        return;
    const std::string text = formatText(format, args);
    // The sink is checked again under the lock because it may be cleared after mode() ran. The
    // text then falls back to the saved rule.
    if (m == kSink) {
        std::lock_guard<std::mutex> hold(g_sinkLock);
        if (g_sink) {
            g_sink(text);
            return;
        }
        if (g_ruleMode == kDropped) // the sink went meanwhile
            return;
    }
    writeAll(text);
}

void debugOutput(const char* format, ...)
{
    // Checked before va_start so a dropped text costs only the mode load.
    if (mode() == kDropped)
        return;
    va_list args;
    va_start(args, format);
    debugOutputV(format, args);
    va_end(args);
}

void setDebugOutputSink(std::function<void(const std::string&)> sink)
{
    mode(); // the rule is settled first, so it can come back when the sink goes
    std::lock_guard<std::mutex> hold(g_sinkLock);
    g_sink = std::move(sink);
    // An empty std::function stores g_ruleMode, never kSink.
    g_mode.store(g_sink ? kSink : g_ruleMode, std::memory_order_release);
}
