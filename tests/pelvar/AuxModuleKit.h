#pragma once

// Shared by the tests of the small device modules and the firmware module: a held clock, waits on
// the simulator's request log, and the simulator's scenarios of each generation.

#include "ZubraSim.h"

#include "pelvar/src/common/dl_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace zux2test {

constexpr auto kAuxWait = std::chrono::seconds(20); // upper bound for anything that should happen

// Device parts of scenarios by login generation (the model and firmware decide it).
constexpr const char* kGen1 =
    R"("protocol": "55aa", "model": "HN-Q8", "version_text": "HNQ V#1.3.8.0")";
constexpr const char* kGen2 = R"("protocol": "55aa", "model": "HN-RB4", "firmware": "1.1.0.0")";
constexpr const char* kGen3 = R"("protocol": "55aa", "model": "ZOVR4", "firmware": "2.0.3.1")";
constexpr const char* kGen4 = R"("protocol": "5aa5", "model": "ZR-0400", "firmware": "2.0.0.0")";

inline std::string scenario(const std::string& device, const std::string& rest = {})
{
    return "{\"device\": {" + device + "}" + (rest.empty() ? "" : ", " + rest) + "}";
}

// The module periods read a clock held still here; a test moves it by hand.
class CHeldClockTest : public ::testing::Test
{
protected:
    void SetUp() override { dl_clock_set_ms(m_now); }
    void TearDown() override { dl_clock_set_ms(-1); }
    void advance(int64_t ms)
    {
        m_now += ms;
        dl_clock_set_ms(m_now);
    }

private:
    int64_t m_now = 1000000000; // a whole number of every period
};

inline bool waitUntil(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + kAuxWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The log line text of a request with the given command.
inline std::string request(int command)
{
    return "\"command\": " + std::to_string(command) + ", \"length\"";
}

inline int requests(const CZubraSim& sim, int command)
{
    int n = 0;
    for (const std::string& line : sim.log())
        n += line.find(request(command)) != std::string::npos;
    return n;
}

} // namespace zux2test
