// Find in the add-site dialog against recorders on 127.0.0.1: a simulated Hikvision recorder
// behind the vendor layer and scripted HTTP pages; the countdown shortened.
#include "app/ModalBoxes.h"

#include "device/ScriptedHttpServer.h"
#include "dialogs/sites/DlgAddSiteFind.h"
#include "platform/vendor/HikvisionSdk.h"
#include "sim/vendor/SimHikIdentity.h"
#include "sim/vendor/SimVendorBackends.h"

#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using zux2test::CScriptedHttpServer;
using zux2test::ServerAction;

// Fixed local port on which SetUp starts the simulated Hikvision recorder.
constexpr uint16_t kHikPort = 18149;
const char* const kIncorrect = "The user name or password is incorrect.";
// Five empty texts, in infoTexts' order of name, model, MAC, camera count and version.
const QStringList kEmptyInfo = {"", "", "", "", ""};

// Item data of the chooser's entries.
enum { kAll = 0, kAlder = 1, kBirch = 2, kCedar = 3, kAlderHd = 5 };

// Picks the chooser entry by its item data and fills address, port, "admin" and "4321". Several
// tests later search logs and request heads for "4321" to show the password is never written in
// plain text.
std::unique_ptr<CDlgAddSiteFind> makeDialog(int entryData, int port)
{
    auto dlg = std::make_unique<CDlgAddSiteFind>();
    dlg->cbModelGroup->setCurrentIndex(dlg->cbModelGroup->findData(entryData));
    dlg->leIP->setText("127.0.0.1");
    dlg->lePort->setText(QString::number(port));
    dlg->leUserID->setText("admin");
    dlg->lePassword->setText("4321");
    dlg->show();
    return dlg;
}

QStringList infoTexts(const CDlgAddSiteFind& dlg)
{
    return {dlg.leName->text(), dlg.lbModelValue->text(), dlg.lbMacValue->text(),
            dlg.lbCameraValue->text(), dlg.lbVersionValue->text()};
}

bool findEnded(const CDlgAddSiteFind& dlg)
{
    // A find is in progress exactly while the dialog has a wait box.
    return dlg.findWaitBox() == nullptr;
}

ServerAction page(const std::vector<std::string>& lines, const char* status = "200 OK")
{
    std::string body;
    for (const std::string& line : lines)
        body += line + "\r\n";
    // One HTTP/1.1 response with each line ended by CRLF and a matching Content-Length, for
    // example {"a"} gives a 3-byte body.
    return ServerAction{{std::string("HTTP/1.1 ") + status +
                         "\r\nContent-Type: text/plain\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body},
                        false,
                        false};
}

int countRequests(const CScriptedHttpServer& server, const std::string& path)
{
    int n = 0;
    for (const std::string& head : server.requests())
        if (head.rfind("GET " + path + " ", 0) == 0)
            ++n;
    return n;
}

class DeviceProbeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_recorder = makeSimulatedRecorder(CSimulatedVendorRecorder::Family::Hikvision, kHikPort);
        SimHikIdentity identity;
        // The form is expected to show this MAC in lower case as "00:40:8c:ab:cd:0f" and this
        // version as "3.4.5".
        identity.mac = {0x00, 0x40, 0x8C, 0xAB, 0xcd, 0x0F};
        identity.deviceName = "Warehouse";
        identity.deviceTypeName = "DS-7608";
        identity.channels = 8;
        identity.alarmOutputs = 3;
        identity.softwareVersion = 0x03040506;
        scriptHikIdentity(*m_recorder, identity);
    }

    // Built before SetUp runs; the no-backend test destroys it with reset() to leave no vendor
    // backend.
    std::unique_ptr<CSimVendorBackends> m_backends = std::make_unique<CSimVendorBackends>();
    std::shared_ptr<CSimulatedVendorRecorder> m_recorder;
};

TEST_F(DeviceProbeTest, EmptyFieldsStopTheFindWithTheirMessage)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"leIP", "The site IP filed is empty."},
        {"lePort", "The site port filed is empty."},
        {"leUserID", "The user name filed is empty."},
        {"lePassword", "The user password filed is empty."}};
    // Each blank field must show its own message in an Information box, end the find, keep the
    // name text and leave Find enabled.
    for (const auto& [field, message] : cases) {
        SCOPED_TRACE(field);
        CModalAnswer answer;
        auto dlg = makeDialog(kCedar, kHikPort);
        dlg->leName->setText("kept");
        dlg->findChild<QLineEdit*>(field)->clear();
        dlg->pbFind->click();
        EXPECT_EQ(answer.texts, QStringList{message});
        EXPECT_EQ(answer.titles, QStringList{"Information"});
        EXPECT_TRUE(findEnded(*dlg));
        EXPECT_EQ(dlg->leName->text(), "kept");
        EXPECT_TRUE(dlg->pbFind->isEnabled());
    }
    // Blanks are text: the checks are made untrimmed, and the find goes on to the recorder.
    CModalAnswer answer;
    auto dlg = makeDialog(kCedar, kHikPort);
    // A single space passes the emptiness check, so the recorder refuses the log-in and exactly
    // one Login_V30 is made.
    dlg->lePassword->setText(" ");
    dlg->pbFind->click();
    EXPECT_EQ(answer.texts, QStringList{kIncorrect});
    EXPECT_EQ(m_backends->hikvision->callLog().matching("Login_V30(").size(), 1u);
}

TEST_F(DeviceProbeTest, PortsOutsideTheRangeGiveNotFoundAndAskNobody)
{
    CScriptedHttpServer server([](const std::string&, int) { return page({"HostName: x"}); });
    // Port zero, above 65535, not a number, or negative each give "Not found." at once for every
    // family entry. The connection count after 100 ms shows no request went out.
    for (const char* port : {"0", "70000", "abc", "-1"}) {
        for (int data : {kCedar, kBirch, kAlder}) {
            SCOPED_TRACE(std::string(port) + " entry " + std::to_string(data));
            CModalAnswer answer;
            auto dlg = makeDialog(data, server.port());
            dlg->lePort->setText(port);
            dlg->pbFind->click();
            EXPECT_EQ(answer.texts, QStringList{"Not found."});
            EXPECT_TRUE(findEnded(*dlg));
            EXPECT_TRUE(dlg->pbFind->isEnabled());
        }
    }
    QTest::qWait(100);
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(m_backends->hikvision->callLog().matching("Login_V30(").empty());
}

TEST_F(DeviceProbeTest, CedarFillsTheFormFromTheSimulatedRecorder)
{
    CModalAnswer answer;
    auto dlg = makeDialog(kCedar, kHikPort);
    dlg->leWebPort->setText("8080");
    dlg->cbModelGroup->setCurrentIndex(dlg->cbModelGroup->findData(kCedar));
    dlg->pbFind->click();
    EXPECT_TRUE(answer.texts.isEmpty()) << answer.texts.join("|").toStdString();
    EXPECT_EQ(infoTexts(*dlg),
              (QStringList{"Warehouse", "DS-7608", "00:40:8c:ab:cd:0f", "8", "3.4.5"}));
    // The recorder's answer replaces the 8080 typed into the web port field with "80".
    EXPECT_EQ(dlg->leWebPort->text(), "80");
    EXPECT_EQ(dlg->cbModelGroup->currentText(), "Cedar Series");
    EXPECT_EQ(dlg->relayCount, 3);
    EXPECT_TRUE(dlg->okButton->isEnabled());
    EXPECT_TRUE(dlg->pbFind->isEnabled());
    EXPECT_TRUE(findEnded(*dlg));
    CSimCallLog& log = m_backends->hikvision->callLog();
    EXPECT_EQ(log.matching("Login_V30(").size(), 1u);
    EXPECT_EQ(log.matching("Logout_V30(").size(), 1u);
    // No call-log entry may contain the password text.
    for (const std::string& entry : log.entries())
        EXPECT_EQ(entry.find("4321"), std::string::npos) << entry;
}

TEST_F(DeviceProbeTest, CedarFailuresSayTheCredentialsAreWrong)
{
    struct Case
    {
        const char* name;
        const char* password;
        const char* failingCall;
        size_t logins; // successful log-ins, each followed by a log-out
    };
    // A wrong password makes no log-out. The two read failures come after a successful log-in, so
    // each must still log out once.
    const std::vector<Case> cases = {{"refused log-in", "nope", nullptr, 0},
                                     {"network read fails", "4321", "GetDVRConfig 1000", 1},
                                     {"device read fails", "4321", "GetDVRConfig 1100", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the log for each case makes the Logout_V30 count belong to that case alone.
        m_backends->hikvision->callLog().clear();
        if (c.failingCall)
            m_recorder->injectFailure(c.failingCall, HIK_ERR_REFUSED);
        CModalAnswer answer;
        auto dlg = makeDialog(kCedar, kHikPort);
        dlg->lePassword->setText(c.password);
        dlg->pbFind->click();
        EXPECT_EQ(answer.texts, QStringList{kIncorrect});
        EXPECT_TRUE(findEnded(*dlg));
        EXPECT_FALSE(dlg->okButton->isEnabled());
        EXPECT_TRUE(dlg->pbFind->isEnabled());
        EXPECT_EQ(infoTexts(*dlg), kEmptyInfo);
        EXPECT_EQ(m_backends->hikvision->callLog().matching("Logout_V30(").size(), c.logins);
        // The injected failure is set back with 0, so the next case's calls succeed.
        if (c.failingCall)
            m_recorder->injectFailure(c.failingCall, 0);
    }
}

TEST_F(DeviceProbeTest, CedarWithoutAVendorBackendSaysSo)
{
    m_backends.reset();
    CModalAnswer answer;
    auto dlg = makeDialog(kCedar, kHikPort);
    dlg->pbFind->click();
    ASSERT_EQ(answer.texts.size(), 1);
    // Without backends, the Cedar find reports this at once instead of trying the recorder.
    EXPECT_EQ(answer.texts[0], "The Hikvision SDK is not available on this system.");
    EXPECT_TRUE(dlg->pbFind->isEnabled());
}

TEST_F(DeviceProbeTest, AlderFillsTheFiveValuesOfTheDiscoverPage)
{
    CScriptedHttpServer server([](const std::string&, int) {
        return page({"systemname=Front", "modelname=DVR16", "video.count=16",
                     "mac=00:11:22:33:44:55", "swver=2.1.0"});
    });
    CModalAnswer answer;
    auto dlg = makeDialog(kAlder, server.port());
    dlg->pbFind->click();
    // Alder is asked over HTTP and answers later, so the test waits for the find to end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return findEnded(*dlg); }, 30000));
    EXPECT_TRUE(answer.texts.isEmpty());
    EXPECT_EQ(infoTexts(*dlg), (QStringList{"Front", "DVR16", "00:11:22:33:44:55", "16", "2.1.0"}));
    EXPECT_EQ(dlg->cbModelGroup->currentText(), "Alder Series");
    EXPECT_EQ(dlg->leWebPort->text(), QString::number(server.port()));
    EXPECT_TRUE(dlg->okButton->isEnabled());
    EXPECT_EQ(dlg->relayCount, 0);
    ASSERT_EQ(server.requests().size(), 1u);
    // Exactly one request, to /discover.cgi?ENOTH, and with no Authorization header.
    EXPECT_EQ(server.requests()[0].rfind("GET /discover.cgi?ENOTH ", 0), 0u);
    EXPECT_EQ(server.requests()[0].find("Authorization"), std::string::npos);
}

TEST_F(DeviceProbeTest, BirchAsksTheMenuPageOnceWhenTheInfoPageHasNoMac)
{
    struct Case
    {
        const char* name;
        ServerAction menu;
        QStringList info;
        bool ok;
    };
    const ServerAction withMac = page({"mac: 00:11:22:33:44:55"});
    const ServerAction withoutMac = page({"Something: else"});
    const ServerAction failing = page({}, "500 Internal Server Error");
    const std::vector<Case> cases = {
        {"menu with mac", withMac, {"Lobby", "NVR-8", "00:11:22:33:44:55", "8", "3.2.1"}, true},
        {"menu without mac", withoutMac, {"Lobby", "NVR-8", "", "8", "3.2.1"}, true},
        {"menu fails", failing, kEmptyInfo, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied so each server's lambda owns its case's action.
        const ServerAction menu = c.menu;
        CScriptedHttpServer server([menu](const std::string& head, int) {
            // Only the menu request gets the case's action; every other request gets an info page
            // without a MAC line, which is what makes the menu request needed.
            if (head.rfind("GET /info.cgi?mode=menu_system_t ", 0) == 0)
                return menu;
            // The leading blanks of "  CameraCount: 8" must not stop the count being read, and
            // "AlarmOutCount: 2" becomes relayCount.
            return page({"HostName: Lobby", "Model: NVR-8", "ApplicationVersion: 3.2.1",
                         "  CameraCount: 8", "AlarmOutCount: 2"});
        });
        CModalAnswer answer;
        auto dlg = makeDialog(kBirch, server.port());
        dlg->pbFind->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return findEnded(*dlg); }, 30000));
        // Gives any repeated request time to reach the server before the counts are checked.
        QTest::qWait(50); // a further request would have been sent by now
        EXPECT_TRUE(answer.texts.isEmpty()) << answer.texts.join("|").toStdString();
        EXPECT_EQ(infoTexts(*dlg), c.info);
        EXPECT_EQ(dlg->okButton->isEnabled(), c.ok);
        EXPECT_TRUE(dlg->pbFind->isEnabled());
        EXPECT_EQ(countRequests(server, "/info.cgi"), 1);
        EXPECT_EQ(countRequests(server, "/info.cgi?mode=menu_system_t"), 1);
        // Relay count and series name are checked only where the case expects the form filled.
        if (c.info[0] == "Lobby") {
            EXPECT_EQ(dlg->relayCount, 2);
            EXPECT_EQ(dlg->cbModelGroup->currentText(), "Birch / Krell2 Series");
        }
    }
}

TEST_F(DeviceProbeTest, BirchWithAMacNeedsNoMenuAndAFailedPageIsNotFound)
{
    // Requests without Authorization are refused with 403, and those with it get an empty page, so
    // the find can only end in "Not found.".
    CScriptedHttpServer server([](const std::string& head, int) {
        if (head.find("Authorization") == std::string::npos)
            return page({}, "403 Forbidden");
        return page({});
    });
    CModalAnswer answer;
    auto dlg = makeDialog(kBirch, server.port());
    dlg->pbFind->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return findEnded(*dlg); }, 30000));
    EXPECT_EQ(answer.texts, QStringList{"Not found."});
    EXPECT_FALSE(dlg->okButton->isEnabled());
    EXPECT_TRUE(dlg->pbFind->isEnabled());
    for (const std::string& head : server.requests())
        EXPECT_EQ(head.find("4321"), std::string::npos) << head;

    // The info page already carries a MAC, so the menu page must not be asked at all.
    CScriptedHttpServer withMac([](const std::string&, int) {
        return page({"HostName: Lobby", "mac: 00:11:22:33:44:55"});
    });
    CModalAnswer quiet;
    auto found = makeDialog(kBirch, withMac.port());
    found->pbFind->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return findEnded(*found); }, 30000));
    EXPECT_TRUE(quiet.texts.isEmpty());
    EXPECT_EQ(found->lbMacValue->text(), "00:11:22:33:44:55");
    EXPECT_EQ(countRequests(withMac, "/info.cgi?mode=menu_system_t"), 0);
}

TEST_F(DeviceProbeTest, CountdownRunsOutWithNotFound)
{
    CScriptedHttpServer server([](const std::string&, int) {
        ServerAction silent;
        silent.stall = true;
        return silent;
    });
    CModalAnswer answer;
    auto dlg = makeDialog(kBirch, server.port());
    // The server never answers; the short tick lets the countdown, which starts at 40, run out
    // within the wait.
    dlg->setFindTick(std::chrono::milliseconds(5));
    dlg->pbFind->click();
    ASSERT_NE(dlg->findWaitBox(), nullptr);
    EXPECT_EQ(dlg->findWaitBox()->labelText(), "Finding ... 40");
    EXPECT_FALSE(dlg->pbFind->isEnabled());
    EXPECT_FALSE(dlg->okButton->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answer.texts.isEmpty(); }, 60000));
    EXPECT_EQ(answer.texts, QStringList{"Not found."});
    EXPECT_TRUE(findEnded(*dlg));
    EXPECT_FALSE(dlg->okButton->isEnabled());
    EXPECT_TRUE(dlg->pbFind->isEnabled());
}

TEST_F(DeviceProbeTest, AnAnswerHeldBackPastCancelChangesNothing)
{
    std::atomic<bool> release{false};
    CScriptedHttpServer server([](const std::string&, int) {
        ServerAction late = page({"HostName: Late", "mac: 00:11:22:33:44:55"});
        // The head goes at once, the body well after the operator has cancelled.
        const std::string whole = late.pieces[0];
        // Splits the response after the blank line: the head goes at once and the body 1500 ms
        // later.
        const size_t split = whole.find("\r\n\r\n") + 4;
        late.pieces = {whole.substr(0, split), whole.substr(split)};
        late.pieceGapMs = 1500;
        return late;
    });
    CModalAnswer answer;
    auto dlg = makeDialog(kBirch, server.port());
    dlg->pbFind->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections() > 0; }, 30000));
    ASSERT_NE(dlg->findWaitBox(), nullptr);
    // Rejecting the wait box acts as the operator's Cancel and must end the find at once.
    dlg->findWaitBox()->reject(); // the operator's Cancel
    EXPECT_TRUE(findEnded(*dlg));
    EXPECT_TRUE(dlg->pbFind->isEnabled());
    EXPECT_FALSE(dlg->okButton->isEnabled());
    // Three seconds is past the 1500 ms gap, so the late body has arrived and must have changed
    // nothing.
    QTest::qWait(3000);
    EXPECT_TRUE(answer.texts.isEmpty());
    EXPECT_EQ(infoTexts(*dlg), kEmptyInfo);
    EXPECT_FALSE(dlg->okButton->isEnabled());
}

TEST_F(DeviceProbeTest, DestroyingTheDialogDuringAFindLeavesNothingRunning)
{
    CScriptedHttpServer server([](const std::string&, int) {
        ServerAction silent;
        silent.stall = true;
        return silent;
    });
    for (int data : {kBirch, kAlder}) {
        auto dlg = makeDialog(data, server.port());
        dlg->pbFind->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections() > 0; }, 30000));
        // QPointer becomes null when its object is destroyed, so the check after reset shows the
        // dialog took its wait box with it.
        QPointer<CTimeoutMsg> box = dlg->findWaitBox();
        ASSERT_TRUE(box);
        dlg.reset();
        EXPECT_FALSE(box);
        QTest::qWait(20);
    }
}

TEST_F(DeviceProbeTest, AllFamiliesTakesTheHikvisionRecorderAndNothingLater)
{
    CModalAnswer answer;
    // The All entry tries every family against the Hikvision port; the Cedar result must stay
    // after the HTTP families' later failures.
    auto dlg = makeDialog(kAll, kHikPort);
    dlg->pbFind->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return findEnded(*dlg); }, 30000));
    EXPECT_EQ(dlg->cbModelGroup->currentText(), "Cedar Series");
    EXPECT_EQ(infoTexts(*dlg),
              (QStringList{"Warehouse", "DS-7608", "00:40:8c:ab:cd:0f", "8", "3.4.5"}));
    QTest::qWait(500); // the other families' failures would arrive now
    EXPECT_TRUE(answer.texts.isEmpty()) << answer.texts.join("|").toStdString();
    EXPECT_EQ(dlg->cbModelGroup->currentText(), "Cedar Series");
    EXPECT_TRUE(dlg->okButton->isEnabled());
    EXPECT_EQ(m_backends->hikvision->callLog().matching("Logout_V30(").size(), 1u);
}

TEST_F(DeviceProbeTest, AllFamiliesTakesAHarloPageOnlyWithTheMakersWord)
{
    struct Case
    {
        const char* word;
        bool taken;
    };
    // Under All a Harlo discover page is taken only with the maker=QUORVI line. Any other maker
    // leaves the find to end at the countdown with "Not found.".
    for (const Case& c : std::vector<Case>{{"maker=QUORVI", true}, {"maker=someone", false}}) {
        SCOPED_TRACE(c.word);
        const std::string word = c.word;
        CScriptedHttpServer server([word](const std::string& head, int) {
            if (head.rfind("GET /discover.cgi", 0) != 0)
                return page({}, "404 Not Found");
            return page({"systemname=Front", "modelname=DVR16", "video.count=16",
                         "mac=00:11:22:33:44:55", "swver=2.1.0", word});
        });
        CModalAnswer answer;
        auto dlg = makeDialog(kAll, server.port());
        // The 25 ms tick shortens the countdown that the rejected case has to wait out.
        dlg->setFindTick(std::chrono::milliseconds(25));
        dlg->pbFind->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return findEnded(*dlg); }, 60000));
        if (c.taken) {
            EXPECT_TRUE(answer.texts.isEmpty()) << answer.texts.join("|").toStdString();
            EXPECT_EQ(infoTexts(*dlg),
                      (QStringList{"Front", "DVR16", "00:11:22:33:44:55", "16", "2.1.0"}));
            EXPECT_EQ(dlg->cbModelGroup->currentText(), "Alder Series");
            EXPECT_TRUE(dlg->okButton->isEnabled());
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !answer.texts.isEmpty(); }, 30000));
            EXPECT_EQ(answer.texts, QStringList{"Not found."}) << "the countdown's end only";
            EXPECT_EQ(infoTexts(*dlg), kEmptyInfo);
            EXPECT_FALSE(dlg->okButton->isEnabled());
        }
    }
}

TEST_F(DeviceProbeTest, AllFamiliesIgnoresOtherFamiliesFailingOnceOneAnswered)
{
    // Only the info page answers; the discover page fails and the Zubra log-in meets an HTTP
    // server. The Pinetron answer must stand.
    CScriptedHttpServer server([](const std::string& head, int) {
        // Only the plain info request is answered; the discover page, the menu page and the Zubra
        // log-in all get 404.
        if (head.rfind("GET /info.cgi ", 0) == 0)
            return page(
                {"HostName: Lobby", "Model: NVR-8", "  CameraCount: 8", "mac: 00:11:22:33:44:55"});
        return page({}, "404 Not Found");
    });
    CModalAnswer answer;
    auto dlg = makeDialog(kAll, server.port());
    dlg->pbFind->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return findEnded(*dlg); }, 60000));
    // Further time for the other families' late failures, which must neither show a message nor
    // replace the Pinetron answer.
    QTest::qWait(300);
    EXPECT_TRUE(answer.texts.isEmpty()) << answer.texts.join("|").toStdString();
    EXPECT_EQ(dlg->cbModelGroup->currentText(), "Birch / Krell2 Series");
    EXPECT_EQ(dlg->leName->text(), "Lobby");
    EXPECT_TRUE(dlg->okButton->isEnabled());
}

} // namespace
