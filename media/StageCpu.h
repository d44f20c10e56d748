#pragma once

#include <atomic>
#include <cstdint>

// Thread CPU time spent in each stage of the picture path, summed over all threads. Off by
// default (a benchmark switches it on): then a stage timer costs one relaxed load.
namespace StageCpu
{
enum class STAGE {
    Decode,        // the codec turning a compressed frame into a picture
    Convert,       // colour conversion and scaling to the drawn size, on the decode thread
    ConvertAtDraw, // the same, done by the render tick for a picture left waiting
    Render,        // a whole render tick (ConvertAtDraw included)
    Count
};

void Enable(bool on);
bool Enabled();
// Nanoseconds of thread CPU time counted for a stage since the process started.
std::int64_t Total(STAGE stage);
// User-space instructions counted for a stage (0 where the system offers no counter): unlike
// CPU time they do not grow when other work shares the cores.
std::int64_t Instructions(STAGE stage);
// Thread CPU time of the calling thread in nanoseconds.
std::int64_t ThreadNanoseconds();
// User-space instructions of the calling thread so far; -1 without a counter.
std::int64_t ThreadInstructions();

// Adds the calling thread's CPU time between construction and destruction to a stage.
class CTimer
{
public:
    explicit CTimer(STAGE stage);
    ~CTimer();
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

private:
    STAGE m_stage;
    std::int64_t m_start = -1; // -1: not counting
    std::int64_t m_startInstructions = -1;
};
} // namespace StageCpu
