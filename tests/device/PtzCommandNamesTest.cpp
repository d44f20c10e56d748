/*
 * Checks the PTZ command name table in two ways. Eight threads call FillPtzCommandNames at once on
 * the table's first use, and all of them must read the same full entry. Chosen command numbers
 * must map to the exact strings recorders expect, including a trailing blank, names that start
 * with "!", and empty strings for unknown or out-of-range numbers.
 */
#include "device/PtzCommandNames.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Defined first so that it really is the first use of the table in this program.
TEST(PtzCommandNames, FirstUseFromManyThreadsSeesOneFullTable)
{
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the vector needs no lock, and joining every thread
    // before the checks makes those writes visible to this thread.
    std::vector<std::string> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            FillPtzCommandNames();
            seen[i] = PtzCommandName(PTZ_IRIS_CLOSE_STOP);
        });
    for (auto& t : threads)
        t.join();
    for (const std::string& s : seen)
        EXPECT_EQ(s, "IrisCloseStop");
}

TEST(PtzCommandNames, NamesRecordersExpect)
{
    struct Case
    {
        int number;
        const char* name;
    };
    const Case cases[] = {
        {PTZ_LEFT, "Left"},
        {PTZ_LEFT_UP_STOP, "LeftStop"}, // the diagonal stops reuse the plain ones
        {PTZ_RIGHT_UP_STOP, "RightStop"},
        {PTZ_LEFT_DOWN_STOP, "LeftDownStop"},
        {PTZ_PAN_RIGHT_LIMIT, "PanRightLimit"},
        {PTZ_AUTO_TILT_ON, "AutoTiltOn "}, // with its trailing blank
        {PTZ_ALL_CLEAR_PRESET, "AllClearPreset"},
        {PTZ_ZOOM_OUT_STOP, "ZoomOutStop"},
        {PTZ_USER_FUNC3_OFF, "UserFunc3Off"},
        {PTZ_MENU, "!Menu"},
        {PTZ_ESCAPE, "!Escape"},
        {56, ""},
        {64, ""},
        {65, ""},
        {-1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PtzCommandName(c.number), c.name) << c.number;
    // "AutoTiltOn" has 10 letters, so a size of 11 proves the trailing blank is kept and not
    // trimmed.
    EXPECT_EQ(PtzCommandName(PTZ_AUTO_TILT_ON).size(), 11u);
    // Number 9 must give exactly the same name as number 1, whatever that name is.
    EXPECT_EQ(PtzCommandName(9), PtzCommandName(1));
}

} // namespace
