// The debugger-output stand-in: texts reach standard error only when someone listens (the
// environment asks for them, or a tracer is attached); else they go nowhere. The rule is settled
// at the first text, so every case runs in a child of this process, which itself never sends one.
#include "platform/DebugOutput.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class DebugOutput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zux2-debugoutput-XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        ::close(fd);
        m_file = pattern;
    }
    void TearDown() override { std::remove(m_file.c_str()); }

    // Runs the body in a child whose standard error is the file; its exit code, then the file.
    int inChild(const char* variable, const std::function<int()>& body)
    {
        const std::string file = m_file;
        const int status = zux2test::runInChild([&] {
            if (variable)
                setenv("ZUX2_DEBUG_OUTPUT", variable, 1);
            else
                unsetenv("ZUX2_DEBUG_OUTPUT");
            const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
            if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0)
                return 90;
            return body();
        });
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string written() const
    {
        std::ifstream in(m_file);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::string m_file;
};

TEST_F(DebugOutput, TextGoesToStandardErrorOnlyWhenAskedFor)
{
    struct Case
    {
        const char* variable; // nullptr: unset
        bool listened;
    };
    const Case cases[] = {{nullptr, false}, {"1", true}, {"yes", true}, {"0", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable ? c.variable : "(unset)");
        const int rc = inChild(c.variable, [&] {
            if (debugOutputListened() != c.listened)
                return 1;
            debugOutput("[%s:%d] Index %x\n", "Download", 42, 0x48c);
            debugOutput("%s", "second \r\n");
            return 0;
        });
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(written(), c.listened ? "[Download:42] Index 48c\nsecond \r\n" : "");
    }
}

TEST_F(DebugOutput, ALongTextIsWrittenWhole)
{
    const std::string longText(5000, 'x');
    ASSERT_EQ(inChild("1",
                      [&] {
                          debugOutput("<%s>\n", longText.c_str());
                          return 0;
                      }),
              0);
    EXPECT_EQ(written(), "<" + longText + ">\n");
}

TEST_F(DebugOutput, AnAttachedTracerListens)
{
    const int rc = inChild(nullptr, [&] {
        // The parent, this test, becomes the tracer; nothing here raises a signal that would
        // stop the child.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            return 77;
        if (!debugOutputListened())
            return 1;
        debugOutput("traced %d\n", 7);
        return 0;
    });
    if (rc == 77)
        GTEST_SKIP() << "tracing is not allowed here";
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(written(), "traced 7\n");
}

TEST_F(DebugOutput, ASinkTakesEveryTextUntilItIsRemoved)
{
    const int rc = inChild(nullptr, [&] {
        std::string got;
        setDebugOutputSink([&](const std::string& text) { got += text; });
        if (!debugOutputListened())
            return 1;
        debugOutput("a %d\n", 1);
        setDebugOutputSink(nullptr);
        debugOutput("b %d\n", 2); // nobody listens again
        return got == "a 1\n" && !debugOutputListened() ? 0 : 2;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(written(), "");
}

} // namespace
