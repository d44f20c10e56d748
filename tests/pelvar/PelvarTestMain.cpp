// The library's tests need no Qt: a plain GoogleTest main with the library initialised once.
#include "pelvar.h"
#include "support/MemoryPeak.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    zux2test::failOnMemoryPeak();
    pelvar_init();
    const int rc = RUN_ALL_TESTS();
    pelvar_exit();
    return rc;
}
