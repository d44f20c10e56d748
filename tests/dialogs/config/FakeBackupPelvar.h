#pragma once

// A link-time stand-in for the device access library's backup calls: it records what the engine
// asks and lets the test send the notifications a backup thread would.

#include "pelvar/include/pelvar.h"

#include <QDate>

#include <string>
#include <vector>

namespace fakebackup {

struct State
{
    std::vector<std::string> calls; // "new 0 1", "login 127.0.0.1 9100 admin 20", "stop 1" ...
    std::vector<QDate> dates;
    std::string reason = "backup refused";
    pelvar_notify_cb callback = nullptr;
    void* user = nullptr;
    int handles = 0; // made so far; handle n is the pointer value n
};

State& state();
void reset();
// Calls the stored callback as the backup thread would.
int notify(int code, long long value);

} // namespace fakebackup
