// A program that arms the crash handler on the folder given and then dies the way it is told:
//   CrashChild <dump folder> segv|abort|fpe|ill|overflow|thread|none
#include "platform/CrashHandler.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

volatile int g_zero = 0;
volatile int g_seven = 7;
int* volatile g_null = nullptr;

// Recurses until the stack is gone; the report must then be written on the alternate stack.
[[gnu::noinline]] int recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    return recurse(depth + 1) + frame[0];
}

[[gnu::noinline]] void crashDeepInside(const char* how)
{
    if (!std::strcmp(how, "segv")) {
        *g_null = 1;
    } else if (!std::strcmp(how, "abort")) {
        std::abort();
    } else if (!std::strcmp(how, "fpe")) {
        std::printf("%d\n", g_seven / g_zero);
    } else if (!std::strcmp(how, "ill")) {
        __builtin_trap();
    } else if (!std::strcmp(how, "overflow")) {
        std::printf("%d\n", recurse(0));
    } else if (!std::strcmp(how, "thread")) {
        std::thread([] { *g_null = 2; }).join();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    if (!CrashHandler::arm(argv[1], "1.6.0.7"))
        return 3;
    crashDeepInside(argv[2]);
    return 0;
}
