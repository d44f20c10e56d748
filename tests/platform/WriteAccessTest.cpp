// The folder write check: only a folder the process may write and search counts.
#include "platform/WriteAccess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class WriteAccess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zux2-writeaccess-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        // Each folder gets mode 0700 back before it is removed. For a folder the test never made,
        // both calls simply fail.
        for (const char* sub : {"/ro", "/wonly", "/open"})
            chmod((m_dir + sub).c_str(), 0700), rmdir((m_dir + sub).c_str());
        std::remove((m_dir + "/file").c_str());
        rmdir(m_dir.c_str());
    }
    std::string make(const char* name, mode_t mode)
    {
        const std::string p = m_dir + name;
        // mkdir's mode is reduced by the umask, so the chmod after it sets the exact mode, 0555
        // and 0200 included.
        mkdir(p.c_str(), 0700);
        chmod(p.c_str(), mode);
        return p;
    }
    std::string m_dir;
};

TEST_F(WriteAccess, OnlyAWritableSearchableFolderCounts)
{
    const std::string file = m_dir + "/file";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(1, checkWriteAccess(make("/open", 0700).c_str()));
    EXPECT_EQ(0, checkWriteAccess(file.c_str()));
    EXPECT_EQ(0, checkWriteAccess((m_dir + "/missing").c_str()));
    // An empty path and a null pointer both count as not writable.
    EXPECT_EQ(0, checkWriteAccess(""));
    EXPECT_EQ(0, checkWriteAccess(nullptr));
    // The root skip comes after the cases that root cannot change, so those still run as root.
    if (geteuid() == 0)
        GTEST_SKIP() << "root passes every permission check";
    EXPECT_EQ(0, checkWriteAccess(make("/ro", 0555).c_str()));
    EXPECT_EQ(0, checkWriteAccess(make("/wonly", 0200).c_str())); // write without search
}

} // namespace
