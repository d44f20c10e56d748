/*
 * Checks DeviceControlManager, which builds a control for a site, sends record start and stop
 * commands over HTTP and reports each answer in a message box that CModalAnswer captures. The
 * tests run against a CPinetronCgiServer, which skips a test when it cannot run, and against a
 * simulator process scripted to stay silent. A click follows the order releaseControl,
 * createControl, then startRecord or stopRecord. The cases cover which site groups get a control,
 * the body line or the fixed failure text that is shown, two quick clicks, and a click made while
 * a box is open.
 */
#include "monitoring/DeviceControlManager.h"

#include "MonitoringTestSupport.h"
#include "PinetronCgiServer.h"
#include "app/ModalBoxes.h"
#include "device/IHTTPSocket.h"
#include "monitoring/DeviceControl.h"
#include "sim/SimulatorProcess.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

using namespace zux2test;
using namespace std::chrono_literals;

namespace {

// Compared with each box title exactly as written here.
const char kTitle[] = "Control Infomation";
// Every failure case expects this same box text, whatever failed.
const char kFailed[] = "Same as the previous state.";

// Runs a function once when the first message box is shown, inside the box's own event loop.
class BoxShown : public QObject
{
public:
    // Installed on the application, so it sees the Show event of any message box, not only one it
    // was handed.
    explicit BoxShown(std::function<void()> action) : m_action(std::move(action))
    {
        qApp->installEventFilter(this);
    }
    ~BoxShown() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (m_action && qobject_cast<QMessageBox*>(o) && e->type() == QEvent::Show) {
            // The action is moved out and cleared before it runs, so a box that the action itself
            // leads to does not start it a second time.
            auto action = std::move(m_action);
            m_action = nullptr;
            action();
        }
        // Returning false lets the Show event reach the box as usual.
        return false;
    }

private:
    std::function<void()> m_action;
};

// A Pinetron site of the test server.
struct Site
{
    TestSites sites;
    SITE_DB_ITEM* site;
    // The site is id 3 in group 1, the only group that is given a control. Its credentials default
    // to the test server's own.
    explicit Site(int port, const char* user = CPinetronCgiServer::kUser,
                  const char* password = CPinetronCgiServer::kPassword)
        : site(sites.add(3, "recorder", 1, port))
    {
        copyDBText(site->userid, user);
        copyDBText(site->password, password);
    }
};

// What the main window does for a record button: a fresh control for the site, then the command.
void click(DeviceControlManager& manager, SITE_DB_ITEM* site, bool on)
{
    // Releasing first means every click starts from a new control and request. A failing ASSERT
    // here ends only click, not the calling test.
    manager.releaseControl();
    ASSERT_EQ(manager.createControl(site), 0);
    if (on)
        manager.startRecord();
    else
        manager.stopRecord();
}

} // namespace

// createControl gives 0 for group 1, and -1, 1, 2 and 3 for groups 0, 2, 3 and 4. Only group 1
// leaves a control and a request behind. After release both are null again, and startRecord with
// no control sends nothing.
TEST(DeviceControlManager, OnlyPinetronSitesGetAControl)
{
    const struct
    {
        int group;
        int result;
    } cases[] = {{1, 0}, {0, -1}, {2, 1}, {3, 2}, {4, 3}};
    for (const auto& c : cases) {
        TestSites sites;
        SITE_DB_ITEM* site = sites.add(1, "s", c.group, unusedPort());
        DeviceControlManager manager;
        CModalAnswer answer;
        EXPECT_EQ(manager.createControl(site), c.result) << c.group;
        EXPECT_EQ(manager.control() != nullptr, c.group == 1) << c.group;
        EXPECT_EQ(manager.request() != nullptr, c.group == 1) << c.group;
        if (c.group != 1) {
            manager.startRecord(); // no control: nothing is sent, no box
            manager.stopRecord();
            // 200 ms of event processing gives any wrongly sent request time to produce a box.
            spin(200);
            EXPECT_TRUE(answer.texts.isEmpty());
        }
        manager.releaseControl();
        manager.releaseControl(); // harmless
        EXPECT_EQ(manager.control(), nullptr);
        EXPECT_EQ(manager.request(), nullptr);
        manager.startRecord();
    }
}

TEST(DeviceControlManager, RecordOnAndOffAgainstApacheShowTheFirstBodyLine)
{
    CPinetronCgiServer apache;
    if (!apache.reason().isEmpty())
        GTEST_SKIP() << apache.reason().toStdString();
    const struct
    {
        bool on;
        const char* path;
        const char* text;
    } cases[] = {
        {true, "/control.cgi?Cmd=RecordStart", "Recording started"},
        {false, "/control.cgi?Cmd=RecordStop", "Recording stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Site s(apache.server().port());
        DeviceControlManager manager;
        CModalAnswer answer;
        click(manager, s.site, c.on);
        ASSERT_TRUE(waitUntil([&] { return !answer.texts.isEmpty(); }));
        // The extra 200 ms lets a second, unexpected box appear before the count is checked.
        spin(200);
        ASSERT_EQ(answer.texts.size(), 1);
        EXPECT_EQ(answer.titles[0], kTitle);
        // Apache sends header fields first (a date, its name): the box shows the body.
        EXPECT_EQ(answer.texts[0], c.text);
        // The server's log line must carry the configured user, the path and status 200.
        const QString line =
            QString("%1 GET %2 HTTP/1.1 200").arg(CPinetronCgiServer::kUser, c.path);
        ASSERT_GE(apache.server().countLogged(c.path, 2), 2);
        EXPECT_TRUE(apache.server().logged(c.path).contains(line))
            << apache.server().logged(c.path).join("\n").toStdString();
    }
}

TEST(DeviceControlManager, WrongPasswordStoppedServerOrSilenceShowTheFailureText)
{
    CPinetronCgiServer apache;
    if (!apache.reason().isEmpty())
        GTEST_SKIP() << apache.reason().toStdString();
    // Builds {"status_pages":{"faults":{"control":"silent"}}}, which makes the simulator's control
    // page give no answer.
    QJsonObject faults;
    faults["control"] = "silent";
    QJsonObject pages;
    pages["faults"] = faults;
    QJsonObject scenario;
    scenario["status_pages"] = pages;
    CSimulatorProcess sim;
    ASSERT_TRUE(sim.start(CSimulatorProcess::pinetronScript(), scenario));
    const struct
    {
        const char* name;
        int port;
        const char* host;
        const char* password;
    } cases[] = {
        {"wrong password", apache.server().port(), "127.0.0.1", "wrong"},
        {"stopped server", unusedPort(), "127.0.0.1", CPinetronCgiServer::kPassword},
        {"silent recorder", sim.port(), "127.0.0.1", "1234"},
        {"bad host", apache.server().port(), "bad host", CPinetronCgiServer::kPassword},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The simulator case logs in with the simulator's user admin and password 1234 instead of
        // the test server's credentials.
        Site s(c.port,
               std::string(c.name) == "silent recorder" ? "admin" : CPinetronCgiServer::kUser,
               c.password);
        // Overrides the address. "bad host" holds a space and cannot be resolved, so that request
        // fails before reaching any server.
        copyDBText(s.site->ip, c.host);
        DeviceControlManager manager;
        // A 500 ms transfer timeout lets the silent case end in the failure text quickly.
        manager.setTransferTimeout(500ms);
        CModalAnswer answer;
        click(manager, s.site, true);
        ASSERT_TRUE(waitUntil([&] { return !answer.texts.isEmpty(); }));
        EXPECT_EQ(answer.titles.value(0), kTitle);
        EXPECT_EQ(answer.texts.value(0), kFailed);
    }
}

// The second click releases the first control before its reply is handled, so only the stop reply
// reaches a box. The 500 ms spin gives a late first box time to show.
TEST(DeviceControlManager, TwoQuickClicksGiveOneBoxWithTheSecondAnswer)
{
    CPinetronCgiServer apache;
    if (!apache.reason().isEmpty())
        GTEST_SKIP() << apache.reason().toStdString();
    Site s(apache.server().port());
    DeviceControlManager manager;
    CModalAnswer answer;
    click(manager, s.site, true);
    click(manager, s.site, false);
    ASSERT_TRUE(waitUntil([&] { return !answer.texts.isEmpty(); }));
    spin(500);
    EXPECT_EQ(answer.texts, QStringList({"Recording stopped"}));
}

// The box opens after the reply handler has returned: a click while it is shown frees the
// control and its request safely (checked under ASan).
TEST(DeviceControlManager, AClickWhileTheBoxIsShownFreesNothingInUse)
{
    CPinetronCgiServer apache;
    if (!apache.reason().isEmpty())
        GTEST_SKIP() << apache.reason().toStdString();
    Site s(apache.server().port());
    DeviceControlManager manager;
    IHTTPSOCKET* first = nullptr;
    bool clickedAgain = false;
    // Runs inside the first box's event loop. It records the request in use, then clicks again,
    // which replaces the control whose reply opened the box.
    BoxShown during([&] {
        first = manager.request();
        click(manager, s.site, false);
        clickedAgain = true;
    });
    CModalAnswer answer;
    click(manager, s.site, true);
    // Both boxes must come: first the start answer, then the stop answer from the click made
    // inside the first box.
    ASSERT_TRUE(waitUntil([&] { return answer.texts.size() >= 2; }));
    EXPECT_TRUE(clickedAgain);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(answer.texts, QStringList({"Recording started", "Recording stopped"}));
}
