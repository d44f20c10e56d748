#pragma once

#include <atomic>

// Counts of the live-handle calls the program under test made, taken by linker wrappers
// (--wrap) in front of the real library calls.
struct PelvarCallCounts
{
    std::atomic<int> liveNew{0};
    std::atomic<int> setCb{0};
    std::atomic<int> liveStop{0};
    std::atomic<int> liveDelete{0};
    std::atomic<void*> lastHandle{nullptr};
    std::atomic<void*> lastUser{nullptr};
    std::atomic<bool> failNew{false}; // pelvar_live_new answers null while set

    void reset()
    {
        liveNew = setCb = liveStop = liveDelete = 0;
        lastHandle = nullptr;
        lastUser = nullptr;
        failNew = false;
    }
};

PelvarCallCounts& pelvarCalls();
