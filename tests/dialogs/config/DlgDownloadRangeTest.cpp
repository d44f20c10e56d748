// The download dialog against simulated recorders of every family: the recorded range it reads
// and proposes, the failures that close it, and a download from the dialog through the real
// engine, followed to its end, stopped mid-way, failed and abandoned.
#include "DlgDownloadSupport.h"
#include "ZuxTestReader.h"
#include "app/ModalBoxes.h"
#include "monitoring/PinetronCgiServer.h"
#include "pelvar/ZubraSim.h"
#include "sim/SimulatorProcess.h"
#include "sim/vendor/SimVendorBackends.h"
#include "sim/vendor/SimulatedVendorRecorder.h"
#include "support/MessageLog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace dlgtest;
using zux2test::CSimulatorProcess;

namespace {

// Drives the download dialog against simulated recorders of several families: the recorded range
// it reads, the five-minute window it proposes, the failures that close it, and downloads through
// the real engine. Recorders are simulator processes, an in-process Hikvision backend, a Zubra
// simulator or a CGI server with Digest checks; each is added to a CDownloadHome as a site, and
// the dialog opens on that site's id. Message boxes are answered by CModalAnswer, or by
// CHeldAnswer, which holds each box open until the recorder's answer is over. Simulator logs, read
// as JSON lines, tell what each recorder received and sent.
const QString kQueryError = "An error has occurred. Cannot download.";

// Parses a scenario; text that is not a JSON object gives an empty object, as QJsonDocument does.
QJsonObject json(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// Snapshot of the recorded range the dialog's four labels show and of the window its editors
// propose.
struct Shown
{
    QString startDate, startTime, endDate, endTime;
    QDateTime from, to;
};

// from and to join each date editor with its time editor.
Shown shown(const CDlgDownload& d)
{
    return {d.lbRectStartDate->text(),
            d.lbRectStartTime->text(),
            d.lbRectEndDate->text(),
            d.lbRectEndTime->text(),
            QDateTime(d.deStart->date(), d.teStart->time()),
            QDateTime(d.deEnd->date(), d.teEnd->time())};
}

// A simulator on the small fixture; a failure to start is the test's.
bool startSimulator(CSimulatorProcess& sim, const QString& script, const std::string& scenario)
{
    // Each simulator runs on the cif_25fps fixture, and only the Pinetron script gets
    // --exit-with-stdin; on failure the error is recorded and false returned, so the caller's
    // ASSERT stops the test.
    if (!sim.start(script, json(scenario), zux2test::fixturePath("cif_25fps"),
                   script == CSimulatorProcess::pinetronScript() ? QStringList{"--exit-with-stdin"}
                                                                 : QStringList{})) {
        ADD_FAILURE() << sim.error().toStdString();
        return false;
    }
    return true;
}

// Each test owns a download home, one simulator, a box answerer and a temporary target folder.
class DlgDownloadRange : public ::testing::Test
{
protected:
    bool startSim(const QString& script, const std::string& scenario)
    {
        return startSimulator(sim, script, scenario);
    }
    // Adds a site of the given model group on the simulator's port and returns its id; four
    // cameras unless given.
    int simSite(int group, int cameras = 4)
    {
        SiteSpec spec;
        spec.modelGroup = group;
        spec.cameras = cameras;
        spec.port = sim.port();
        return home.addSite(spec);
    }
    // The dialog shown, once its range has been applied or it closed.
    std::unique_ptr<CSpiedDialog> openAndWait(int siteId)
    {
        // CSpiedDialog owns the dialog and records what it sends to the engine; showing the dialog
        // starts its range query.
        auto s = std::make_unique<CSpiedDialog>(siteId);
        s->dialog->show();
        // Any of three ends counts: the end date label filled, the dialog closed or a box shown,
        // and the test then checks which. EXPECT rather than ASSERT, so the pointer still comes
        // back.
        const bool settled = waitUntil([&] {
            return !s->dialog->lbRectEndDate->text().isEmpty() || !s->dialog->isVisible() ||
                   !boxes.texts.isEmpty();
        });
        EXPECT_TRUE(settled);
        return s;
    }
    // Waits until the dialog closed after the query's error box.
    void expectClosedWithError(CDlgDownload& d)
    {
        // Exactly one box, the query error titled Error, and a rejected result.
        ASSERT_TRUE(waitUntil([&] { return !d.isVisible(); }));
        EXPECT_EQ(boxes.texts, QStringList{kQueryError});
        EXPECT_EQ(boxes.titles, QStringList{"Error"});
        EXPECT_EQ(d.result(), QDialog::Rejected);
    }

    CDownloadHome home;
    CSimulatorProcess sim;
    CModalAnswer boxes;
    QTemporaryDir target;
};

// ---- Harlo ---------------------------------------------------------------------------------

TEST_F(DlgDownloadRange, HarloLogsInThenReadsTheStatusBehindItsGrant)
{
    // The Harlo recorder's start and end as its status page gives them.
    ASSERT_TRUE(startSim(CSimulatorProcess::harloScript(),
                         R"({"http": {"recstart24": "2015.03.12.09.30.05",
                                      "recend24": "2015.03.12.10.00.00"}})"));
    auto s = openAndWait(simSite(0));
    const Shown r = shown(*s->dialog);
    // Labels show dates as MM/dd/yyyy and times as hh:mm:ss.
    EXPECT_EQ(r.startDate, "03/12/2015");
    EXPECT_EQ(r.startTime, "09:30:05");
    EXPECT_EQ(r.endDate, "03/12/2015");
    EXPECT_EQ(r.endTime, "10:00:00");
    // The proposed window ends five minutes before the recorded end and lasts five minutes: an end
    // of 10:00:00 gives 09:50:00 to 09:55:00.
    EXPECT_EQ(r.from, QDateTime(QDate(2015, 3, 12), QTime(9, 50, 0)));
    EXPECT_EQ(r.to, QDateTime(QDate(2015, 3, 12), QTime(9, 55, 0)));
    EXPECT_TRUE(boxes.texts.isEmpty());

    // Only http log lines count, so exactly two page requests were made.
    std::vector<QJsonObject> pages;
    for (const QJsonObject& line : sim.log())
        if (line["kind"].toString() == "http")
            pages.push_back(line);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0]["page"].toString(), "/login.cgi");
    // The log-in page comes first and is granted; the status request carries the grant in its sid
    // parameter and asks for both range keys.
    EXPECT_TRUE(pages[0]["granted"].toBool());
    EXPECT_EQ(pages[1]["page"].toString(), "/status.cgi");
    EXPECT_EQ(pages[1]["path"].toString(),
              "/status.cgi?sid=7c41e0&status.recstart24&status.recend24");
    EXPECT_TRUE(pages[1]["granted"].toBool());
}

// Each reply shape either yields a range or closes the dialog with the query error.
TEST_F(DlgDownloadRange, HarloReplyShapes)
{
    const struct
    {
        const char* what;
        const char* scenario;
        bool fails;
    } cases[] = {
        {"grant line without &", R"({"http": {"grant_line": "no_amp"}})", true},
        {"two grant lines: the first", R"({"http": {"grant_line": "two_grants",
            "recstart24": "2015.03.12.09.30.05", "recend24": "2015.03.12.10.00.00"}})",
         false},
        {"five-part value", R"({"http": {"five_part_keys": ["status.recend24"]}})", true},
        {"log-in page fails", R"({"http": {"faults": {"login": "error"}}})", true},
        {"log-in refused", R"({"http": {"faults": {"login": "refuse"}}})", true},
        {"status page fails", R"({"http": {"faults": {"status": "error"}}})", true},
    };
    // Collects log messages over the whole loop, checked once at the end.
    zux2test::CMessageLog messages;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case restarts the simulator with its own scenario and clears boxes left by the case
        // before.
        sim.stop();
        boxes.texts.clear();
        boxes.titles.clear();
        ASSERT_TRUE(startSim(CSimulatorProcess::harloScript(), c.scenario));
        // A new site per case, on the restarted simulator's port.
        auto s = openAndWait(simSite(0));
        if (c.fails) {
            expectClosedWithError(*s->dialog);
            continue;
        }
        EXPECT_TRUE(boxes.texts.isEmpty());
        EXPECT_EQ(s->dialog->lbRectStartTime->text(), "09:30:05");
        // second becomes true if any status request went out without a granted grant; with two
        // grant lines, only the first may be sent.
        bool second = false;
        for (const QJsonObject& line : sim.log())
            if (line["page"].toString() == "/status.cgi")
                second = second || !line["granted"].toBool();
        EXPECT_FALSE(second) << "only the first grant is used";
    }
    // The log-in's credentials and the grant reach neither a log line nor a message.
    const QStringList shown = messages.lines() + boxes.texts;
    // None of these three strings, taken from the log-in and its grant, may appear in a logged
    // line or a box text.
    for (const QString& secret : {QString("MTIzNA=="), QString("sid=7c41e0"), QString("1234")})
        EXPECT_TRUE(shown.filter(secret).isEmpty()) << secret.toStdString();
}

// ---- Pinetron ------------------------------------------------------------------------------

TEST_F(DlgDownloadRange, PinetronDiskLinesGiveTheRangeAndBoundTheWindow)
{
    // One disk line: recorded from 2014/03/10 08:00:00 to 2014/03/11 23:59:59.
    ASSERT_TRUE(startSim(CSimulatorProcess::pinetronScript(),
                         R"({"disks": [["2014/03/10", "08:00:00", "2014/03/11", "23:59:59"]]})"));
    auto s = openAndWait(simSite(1));
    CDlgDownload& d = *s->dialog;
    const Shown r = shown(d);
    EXPECT_EQ(r.startDate, "03/10/2014");
    EXPECT_EQ(r.startTime, "08:00:00");
    EXPECT_EQ(r.endDate, "03/11/2014");
    EXPECT_EQ(r.endTime, "23:59:59");
    // An end of 23:59:59 gives the proposed window 23:49:59 to 23:54:59.
    EXPECT_EQ(r.from, QDateTime(QDate(2014, 3, 11), QTime(23, 49, 59)));
    EXPECT_EQ(r.to, QDateTime(QDate(2014, 3, 11), QTime(23, 54, 59)));

    // The range itself passes; a second outside it does not.
    const QDateTime first(QDate(2014, 3, 10), QTime(8, 0, 0));
    const QDateTime last(QDate(2014, 3, 11), QTime(23, 59, 59));
    // Channel 1 and the target folder are chosen once; only the editors change between cases.
    s->check({1});
    s->choose(target.path());
    const struct
    {
        const char* what;
        QDateTime from, to;
        // Whether OK passes the range check without a box.
        bool accepted;
    } windows[] = {
        {"start a second early", first.addSecs(-1), last, false},
        {"end a second late", first, last.addSecs(1), false},
        {"the whole range", first, last, true},
    };
    // The two rejected windows come first; the accepted one, last, makes the single request the
    // dialog sends.
    for (const auto& w : windows) {
        SCOPED_TRACE(w.what);
        boxes.texts.clear();
        d.deStart->setDate(w.from.date());
        d.teStart->setTime(w.from.time());
        d.deEnd->setDate(w.to.date());
        d.teEnd->setTime(w.to.time());
        d.okButton->click();
        // A window one second outside the range at either end gets the box; the exact range gets
        // none.
        EXPECT_EQ(boxes.texts.isEmpty(), w.accepted);
        if (!w.accepted) {
            EXPECT_EQ(boxes.texts, QStringList{"Invalid Start and End."});
        }
    }
    // fromDate and toTime are plain numbers in yyyyMMdd and hhmmss form: 2014-03-10 gives
    // 20140310, and 23:59:59 gives 235959.
    ASSERT_EQ(s->sent.size(), 1u);
    EXPECT_EQ(s->sent[0].fromDate, 20140310);
    EXPECT_EQ(s->sent[0].toTime, 235959);
    EXPECT_EQ(s->sent[0].fileType, DOWNLOADPARAM::FILETYPE_QOF_ZUX);
}

// Begin lines of three other shapes are skipped without a box, while the end line still sets the
// end labels and the window.
TEST_F(DlgDownloadRange, PinetronLinesOfAnotherShapeAreSkipped)
{
    const struct
    {
        const char* shape;
        bool startKept;
    } cases[] = {{"no_time", false}, {"no_blanks", false}, {"dash_date", false}, {"full", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        sim.stop();
        // Splices the shape into the begin line's setting and adds an extra begin_time line.
        ASSERT_TRUE(startSim(CSimulatorProcess::pinetronScript(),
                             std::string(R"({"disk_line_shape": {"begin": ")") + c.shape +
                                 R"(", "end": "full"}, "disk_extra_lines": ["begin_time"]})"));
        auto s = openAndWait(simSite(1));
        EXPECT_TRUE(boxes.texts.isEmpty());
        // The start labels stay empty unless the begin line is full.
        EXPECT_EQ(s->dialog->lbRectStartDate->text().isEmpty(), !c.startKept);
        EXPECT_EQ(s->dialog->lbRectEndDate->text(), "03/11/2014");
        EXPECT_EQ(s->dialog->lbRectEndTime->text(), "23:59:59");
        EXPECT_EQ(QDateTime(s->dialog->deEnd->date(), s->dialog->teEnd->time()),
                  QDateTime(QDate(2014, 3, 11), QTime(23, 54, 59)));
    }
}

// Reads the range through a CGI server that authenticates with HTTP Digest, skipped when that
// server reports a reason.
TEST_F(DlgDownloadRange, PinetronBehindApacheDigest)
{
    zux2test::CPinetronCgiServer apache;
    if (!apache.reason().isEmpty())
        GTEST_SKIP() << apache.reason().toStdString();
    SiteSpec spec;
    spec.modelGroup = 1;
    spec.port = apache.server().port();
    spec.user = zux2test::CPinetronCgiServer::kUser;
    spec.password = zux2test::CPinetronCgiServer::kPassword;
    auto s = openAndWait(home.addSite(spec));
    // Turns the server's yyyy/MM/dd dates into the MM/dd/yyyy the labels use.
    const auto mdY = [](const char* ymd) {
        return QDate::fromString(ymd, "yyyy/MM/dd").toString("MM/dd/yyyy");
    };
    EXPECT_TRUE(boxes.texts.isEmpty());
    EXPECT_EQ(s->dialog->lbRectStartDate->text(),
              mdY(zux2test::CPinetronCgiServer::kDiskBeginDate));
    EXPECT_EQ(s->dialog->lbRectStartTime->text(), zux2test::CPinetronCgiServer::kDiskBeginTime);
    EXPECT_EQ(s->dialog->lbRectEndDate->text(), mdY(zux2test::CPinetronCgiServer::kDiskEndDate));
    EXPECT_EQ(s->dialog->lbRectEndTime->text(), zux2test::CPinetronCgiServer::kDiskEndTime);

    // A wrong password is refused by the server's Digest check: the dialog closes.
    boxes.texts.clear();
    boxes.titles.clear();
    // Same server, a new site with a wrong password.
    spec.password = "wrong";
    auto refused = std::make_unique<CSpiedDialog>(home.addSite(spec));
    refused->dialog->show();
    expectClosedWithError(*refused->dialog);
}

// ---- Hikvision -----------------------------------------------------------------------------

class DlgDownloadHikvision : public DlgDownloadRange
{
protected:
    // Each test gets a simulated Hikvision recorder on kPort; backends records each library call
    // made to it.
    void SetUp() override
    {
        recorder = makeSimulatedRecorder(CSimulatedVendorRecorder::Family::Hikvision, kPort);
    }
    // Adds a group 2 site on kPort with the given camera count and password; the default password
    // is one the recorder accepts, since the first test reads a range with it.
    int hikSite(int cameras, const char* password = "4321")
    {
        SiteSpec spec;
        spec.modelGroup = 2;
        spec.cameras = cameras;
        spec.port = kPort;
        spec.password = password;
        return home.addSite(spec);
    }
    // Fixed port shared by the recorder and every site hikSite adds.
    static constexpr uint16_t kPort = 18391;
    CSimVendorBackends backends;
    std::shared_ptr<CSimulatedVendorRecorder> recorder;
};

// Spans of several channels merge into one range: earliest start, latest end, skipping an invalid
// span and channels beyond the site's camera count.
TEST_F(DlgDownloadHikvision, SpansOfTheChannelsMakeOneRange)
{
    recorder->script.spans[1] = {simDateTime(2015, 3, 12, 10, 0, 0),
                                 simDateTime(2015, 3, 12, 11, 0, 0)};
    recorder->script.spans[2] = {simDateTime(2015, 3, 12, 9, 0, 0),
                                 simDateTime(2015, 3, 12, 10, 30, 0)};
    // Channel 3's span is kept as given, with the impossible date 30 February, so the dialog must
    // discard it.
    recorder->script.spans[3] = CSimulatedVendorRecorder::Span::asGiven(
        HIK_TIME{2015, 2, 30, 8, 0, 0}, HIK_TIME{2015, 2, 30, 12, 0, 0});
    recorder->script.spans[4] = {simDateTime(2015, 3, 12, 8, 0, 0),
                                 simDateTime(2015, 3, 12, 12, 0, 0)}; // beyond the site's 3
    // The range is read during construction: shown is taken without showing the dialog or waiting.
    CSpiedDialog s(hikSite(3));
    const Shown r = shown(*s.dialog);
    // Channel 2's 09:00:00 is the earliest start and channel 1's 11:00:00 the latest end; channel
    // 4's wider span is never inquired.
    EXPECT_EQ(r.startDate, "03/12/2015");
    EXPECT_EQ(r.startTime, "09:00:00");
    EXPECT_EQ(r.endDate, "03/12/2015");
    EXPECT_EQ(r.endTime, "11:00:00");
    EXPECT_EQ(r.from, QDateTime(QDate(2015, 3, 12), QTime(10, 50, 0)));
    EXPECT_EQ(r.to, QDateTime(QDate(2015, 3, 12), QTime(10, 55, 0)));
    // Three inquiries, one per camera of the site, the first and third naming channels 1 and 3,
    // followed by one logout.
    const auto inquiries = backends.hikvision->callLog().matching("InquiryRecordTimeSpan(");
    ASSERT_EQ(inquiries.size(), 3u);
    EXPECT_NE(inquiries[0].find(", 1, 68)"), std::string::npos) << inquiries[0];
    EXPECT_NE(inquiries[2].find(", 3, 68)"), std::string::npos) << inquiries[2];
    EXPECT_EQ(backends.hikvision->callLog().matching("Logout(").size(), 1u);
    // Channels beyond the camera count are disabled.
    const QList<QAbstractButton*> b = s.dialog->btnChannelGroup->buttons();
    EXPECT_TRUE(b[2]->isEnabled());
    EXPECT_FALSE(b[3]->isEnabled());
}

// An invalid span on channel 1 and no span on channel 2 leave all labels empty, with a single
// logout and no box.
TEST_F(DlgDownloadHikvision, NoValidSpanLeavesTheRangeEmpty)
{
    recorder->script.spans[1] = CSimulatedVendorRecorder::Span::asGiven(
        HIK_TIME{2015, 2, 30, 8, 0, 0}, HIK_TIME{2015, 3, 1, 12, 0, 0});
    CSpiedDialog s(hikSite(2)); // channel 2 has no span: its inquiry fails
    const Shown r = shown(*s.dialog);
    EXPECT_TRUE(r.startDate.isEmpty() && r.endDate.isEmpty() && r.endTime.isEmpty());
    // The editors keep the opening's present time.
    EXPECT_LE(std::abs(r.to.secsTo(QDateTime::currentDateTime())), 24 * 3600);
    // The session ends once even though no span was usable.
    EXPECT_EQ(backends.hikvision->callLog().matching("Logout(").size(), 1u);
    // Gives any late box time to appear before checking there is none.
    spin(50);
    EXPECT_TRUE(boxes.texts.isEmpty());
}

// A refused Hikvision log-in is silent: no box, the dialog stays, no range is shown, every channel
// stays enabled and no span is inquired.
TEST_F(DlgDownloadHikvision, RefusedLogInShowsNothingAndLimitsNothing)
{
    recorder->script.spans[1] = {simDateTime(2015, 3, 12, 10, 0, 0),
                                 simDateTime(2015, 3, 12, 11, 0, 0)};
    CSpiedDialog s(hikSite(4, "wrong"));
    s.dialog->show();
    spin(100);
    EXPECT_TRUE(boxes.texts.isEmpty());
    EXPECT_TRUE(s.dialog->isVisible());
    EXPECT_TRUE(s.dialog->lbRectStartDate->text().isEmpty());
    for (QAbstractButton* b : s.dialog->btnChannelGroup->buttons())
        EXPECT_TRUE(b->isEnabled());
    EXPECT_TRUE(backends.hikvision->callLog().matching("InquiryRecordTimeSpan(").empty());
}

// ---- Zubra ---------------------------------------------------------------------------------

std::string zubraScenario(const std::string& users, const std::string& extra)
{
    // Joins the device JSON, the user list and the trailing extra; extra must be empty or start
    // with ", " for the text to stay valid JSON.
    return R"({"device": {"protocol": "5aa5", "model": "ZR-0400", "num_cam": 4, "channels": [
        {"name": "Gate"}, {"name": "Hall"}, {"name": "Yard"}, {"name": "Dock"}], "users": )" +
           users + "}" + extra + "}";
}

TEST_F(DlgDownloadRange, ZubraHealthGivesTheRange)
{
    // The admin user the site logs in as, and a health answer holding the range.
    zux2test::CZubraSim zubra(zubraScenario(
        R"([{"id": "admin", "password": "1234", "rights": 31}])",
        ", " + zux2test::zubraHealthJson("2015/03/12 09:30:05", "2015/03/12 10:00:00")));
    ASSERT_TRUE(zubra.ok());
    SiteSpec spec;
    // Model group 4 is the Zubra family here.
    spec.modelGroup = 4;
    spec.cameras = 4;
    spec.port = zubra.port();
    auto s = openAndWait(home.addSite(spec));
    const Shown r = shown(*s->dialog);
    EXPECT_TRUE(boxes.texts.isEmpty());
    // The health answer's range gives the same labels and window as the Harlo status page did.
    EXPECT_EQ(r.startDate, "03/12/2015");
    EXPECT_EQ(r.startTime, "09:30:05");
    EXPECT_EQ(r.endDate, "03/12/2015");
    EXPECT_EQ(r.endTime, "10:00:00");
    EXPECT_EQ(r.from, QDateTime(QDate(2015, 3, 12), QTime(9, 50, 0)));
    EXPECT_EQ(r.to, QDateTime(QDate(2015, 3, 12), QTime(9, 55, 0)));
}

// The user's password differs from the site's, so the log-in fails and the dialog closes with the
// query error.
TEST_F(DlgDownloadRange, ZubraRefusedLogInClosesTheDialog)
{
    zux2test::CZubraSim zubra(
        zubraScenario(R"([{"id": "admin", "password": "other", "rights": 31}])", ""));
    ASSERT_TRUE(zubra.ok());
    SiteSpec spec;
    spec.modelGroup = 4;
    spec.port = zubra.port();
    auto s = std::make_unique<CSpiedDialog>(home.addSite(spec));
    s->dialog->show();
    expectClosedWithError(*s->dialog);
}

// Closing while the library still logs in or waits for the health answer: nothing follows.
TEST_F(DlgDownloadRange, ZubraDestroyedDuringThePendingQueryLeavesNoLateCallback)
{
    // No health answer is scripted: the request stays open.
    zux2test::CZubraSim zubra(
        zubraScenario(R"([{"id": "admin", "password": "1234", "rights": 31}])", ""));
    // Three dialogs in turn on one site; the first is destroyed right after showing, the later
    // ones only once the simulator has logged a login.
    ASSERT_TRUE(zubra.ok());
    SiteSpec spec;
    spec.modelGroup = 4;
    spec.port = zubra.port();
    const int id = home.addSite(spec);
    for (int round = 0; round < 3; ++round) {
        auto s = std::make_unique<CSpiedDialog>(id);
        s->dialog->show();
        if (round > 0) {
            ASSERT_TRUE(waitUntil([&] { return zubra.logged({"login"}); }));
        }
        // Destroys the dialog with its query pending; the spin gives any late callback time to
        // act.
        s.reset();
        spin(200);
    }
    // No round shows a box.
    EXPECT_TRUE(boxes.texts.isEmpty());
}

// ---- a download from the dialog ------------------------------------------------------------

class DlgDownloadRun : public DlgDownloadRange
{
protected:
    // A Pinetron site on the simulator, the dialog open on it with its range applied, channels
    // 1 and 3 and the target folder chosen.
    std::unique_ptr<CSpiedDialog> ready(const std::string& scenario)
    {
        // nullptr when the simulator cannot start; callers ASSERT on the pointer.
        if (!startSim(CSimulatorProcess::pinetronScript(), scenario))
            return nullptr;
        auto s = openAndWait(simSite(1));
        // Routes the start to the dialog's own engine, so the download really runs.
        s->dialog->setEngineStart(
            [d = s->dialog.get()](DOWNLOADPARAM* p) { d->engine().start(p); });
        s->check({1, 3});
        s->choose(target.path());
        return s;
    }
    // Counts video frames the simulator logged as sent; each comparison result adds 1 or 0.
    int sentFrames() const
    {
        int n = 0;
        for (const QJsonObject& line : sim.log())
            n += line["kind"].toString() == "sent" && line["what"].toString() == "video";
        return n;
    }
};

// Sixty frames downloaded through the engine end in one completion box, with the dialog left open
// and idle.
TEST_F(DlgDownloadRun, DownloadRunsToCompletion)
{
    auto s = ready(R"({"download_frames": 60})");
    ASSERT_TRUE(s);
    CDlgDownload& d = *s->dialog;
    d.okButton->click();
    // While a download runs the OK button reads Stop and the progress bar shows.
    EXPECT_EQ(d.okButton->text(), "Stop");
    EXPECT_TRUE(d.pbProcess->isVisible());
    // Up to 120 seconds for the completion box.
    ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }, 120000));
    EXPECT_EQ(boxes.texts, QStringList{"Download completed."});
    EXPECT_EQ(boxes.titles, QStringList{"Info."});
    EXPECT_EQ(d.okButton->text(), "Start");
    EXPECT_FALSE(d.downloading());
    EXPECT_EQ(d.pbProcess->value(), 100);
    // After completion the bar stays shown at 100 and the dialog stays open.
    EXPECT_TRUE(d.pbProcess->isVisible());
    EXPECT_TRUE(d.isVisible());

    // What the recorder sent is in the files, for channels 1 and 3.
    const QStringList names = QDir(target.path()).entryList({"*.zux"}, QDir::Files);
    // At least one .zux file was written to the target.
    ASSERT_FALSE(names.isEmpty());
    std::uint32_t frames = 0;
    for (const QString& name : names) {
        zuxtest::File f;
        std::string error;
        ASSERT_TRUE(zuxtest::readFile(QDir(target.path()).filePath(name).toStdString(), &f, &error))
            << error;
        // videoCount is indexed from zero: 0 and 2 are channels 1 and 3, and 1 must stay empty
        // because channel 2 was not chosen.
        frames += f.videoCount[0] + f.videoCount[2];
        EXPECT_EQ(f.videoCount[1], 0u);
    }
    // Every frame the simulator sent is in the files, no more and no fewer.
    EXPECT_EQ(int(frames), sentFrames());
}

// A paced 2000-frame download, stopped once frames flow and the bar has moved, hides the bar and
// freezes its value, with no box afterwards.
TEST_F(DlgDownloadRun, StopMidWayHidesTheBarAndNoCompletionFollows)
{
    auto s = ready(R"({"download_frames": 2000, "download_paced": true})");
    ASSERT_TRUE(s);
    CDlgDownload& d = *s->dialog;
    d.okButton->click();
    // Two waits: frames on the wire, then progress on the bar, so there is a non-zero value to
    // keep.
    ASSERT_TRUE(waitUntil([&] { return sentFrames() > 10; }, 60000));
    ASSERT_TRUE(waitUntil([&] { return d.pbProcess->value() > 0; }, 60000));
    // This second click is Stop.
    d.okButton->click();
    const int value = d.pbProcess->value();
    EXPECT_EQ(d.okButton->text(), "Start");
    EXPECT_TRUE(d.pbProcess->isHidden());
    EXPECT_GT(value, 0);
    // A second for any late progress or completion to arrive.
    spin(1000);
    EXPECT_TRUE(boxes.texts.isEmpty());
    EXPECT_EQ(d.pbProcess->value(), value);
}

// Killing the recorder mid-transfer closes the dialog with a box that begins with the query error
// text.
TEST_F(DlgDownloadRun, EngineErrorClosesTheDialog)
{
    auto s = ready(R"({"download_frames": 2000, "download_paced": true})");
    ASSERT_TRUE(s);
    CDlgDownload& d = *s->dialog;
    d.okButton->click();
    ASSERT_TRUE(waitUntil([&] { return sentFrames() > 10; }, 60000));
    sim.kill(); // the recorder goes away mid-transfer
    ASSERT_TRUE(waitUntil([&] { return !d.isVisible(); }, 60000));
    ASSERT_FALSE(boxes.texts.isEmpty());
    // startsWith, since the box may add text after the common part.
    EXPECT_TRUE(boxes.texts[0].startsWith(kQueryError)) << boxes.texts[0].toStdString();
    EXPECT_EQ(boxes.titles[0], "Error");
    EXPECT_EQ(d.result(), QDialog::Rejected);
}

// Destroying the dialog mid-download ends the transfer: no box, and at most 50 more frames sent
// within a second.
TEST_F(DlgDownloadRun, DestroyedDuringADownloadLeavesNoLateCallback)
{
    auto s = ready(R"({"download_frames": 2000, "download_paced": true})");
    ASSERT_TRUE(s);
    s->dialog->okButton->click();
    ASSERT_TRUE(waitUntil([&] { return sentFrames() > 10; }, 60000));
    s.reset();
    const int sent = sentFrames();
    spin(1000);
    EXPECT_TRUE(boxes.texts.isEmpty());
    // The 50 frames allow for what was already in flight when the dialog went.
    EXPECT_LE(sentFrames(), sent + 50) << "the transfer ended with the dialog";
}

} // namespace

namespace {

// Answers message boxes like CModalAnswer, but only once release() holds: a box stays open, with
// its own event loop running, as long as an operator would take to read it.
class CHeldAnswer : public QObject
{
public:
    // Sees every object's events from construction to destruction through an application-wide
    // event filter.
    explicit CHeldAnswer(std::function<bool()> release) : m_release(std::move(release))
    {
        qApp->installEventFilter(this);
    }
    ~CHeldAnswer() override { qApp->removeEventFilter(this); }
    // Informative text of each box, in the order the boxes were shown.
    QStringList texts;

protected:
    // Acts only on the first Show of each message box; every other event and object passes through
    // unhandled.
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* box = qobject_cast<QMessageBox*>(o);
        // m_seen keeps a box that is shown again from getting a second timer.
        if (!box || e->type() != QEvent::Show || m_seen.contains(box))
            return false;
        m_seen.append(box);
        // Forgets a box when it is destroyed, so a new box at the same address is handled again.
        QObject::connect(box, &QObject::destroyed, this,
                         [this](QObject* gone) { m_seen.removeAll(gone); });
        texts << box->informativeText();
        // The timer is a child of the box and goes with it; every 50 ms it asks m_release and,
        // once that holds, clicks Ok if the box has one and rejects it otherwise.
        auto* poll = new QTimer(box);
        QObject::connect(poll, &QTimer::timeout, box, [this, box] {
            if (!m_release())
                return;
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        });
        poll->start(50);
        // Returning false lets the box show and run its own event loop.
        return false;
    }

private:
    std::function<bool()> m_release;
    QList<QObject*> m_seen;
};

// Each test starts a simulator, opens the dialog on it, and lets CHeldAnswer hold each box open
// until the recorder has finished its answer.
class DlgDownloadOutcome : public ::testing::Test
{
protected:
    bool startSim(const QString& script, const std::string& scenario)
    {
        return startSimulator(sim, script, scenario);
    }
    // The dialog on a site of the simulator, its range applied, channel 1 checked.
    std::unique_ptr<CSpiedDialog> open(int group)
    {
        SiteSpec spec;
        spec.modelGroup = group;
        spec.cameras = 4;
        spec.port = sim.port();
        auto s = std::make_unique<CSpiedDialog>(home.addSite(spec));
        s->dialog->setEngineStart(
            [d = s->dialog.get()](DOWNLOADPARAM* p) { d->engine().start(p); });
        s->dialog->show();
        // EXPECT rather than ASSERT: the dialog comes back even without a range, so later checks
        // report it.
        EXPECT_TRUE(waitUntil([&] { return !s->dialog->lbRectEndDate->text().isEmpty(); }));
        s->check({1});
        return s;
    }
    // The recorder's download answer is over: it sent all of it, or the client went.
    bool answerOver() const
    {
        // Scans the whole log on each call: true on a sent end, a sent copy status of 6, or a
        // closed connection that is the download or has the data role.
        for (const QJsonObject& line : sim.log()) {
            const QString kind = line["kind"].toString();
            const QString what = line["what"].toString();
            if ((kind == "sent" &&
                 (what == "end" || (what == "copy_status" && line["status"].toInt() == 6))) ||
                (kind == "closed" && (what == "download" || line["role"].toString() == "data")))
                return true;
        }
        return false;
    }

    CDownloadHome home;
    CSimulatorProcess sim;
    QTemporaryDir target;
    // Invalid until the first poll that finds the answer over.
    QElapsedTimer sinceDone;
    // A box is read until half a second after the recorder's answer is over.
    CHeldAnswer boxes{[this] {
        // A box is released 500 ms after answerOver first returns true.
        if (!answerOver())
            return false;
        if (!sinceDone.isValid())
            sinceDone.start();
        return sinceDone.elapsed() > 500;
    }};
};

// An error while the recorder goes on: its message stays open until the recorder's answer is
// over, and it is the one message; the dialog closes and no file was made after the error.
TEST_F(DlgDownloadOutcome, AnErrorIsTheOnlyMessage)
{
    // Each case gives the family, the scenario, a target below the temporary folder and whether
    // that folder is removed before starting.
    const struct
    {
        const char* what;
        int group;
        std::string scenario;
        const char* choice; // below the target folder
        bool removeFolder;  // the chosen folder goes before the start
    } cases[] = {
        {"Harlo data before the first part", 0,
         R"({"copy": {"script": [{"status": 1}, {"data": 100}, {"status": 2}, {"data": 500},
             {"status": 5}, {"status": 6}]}})",
         "clip.qof", false},
        {"an MP4 file that cannot be made", 1, R"({"download_frames": 50})", "gone/clip.mp4", true},
    };
    // Restarts the simulator and resets the box texts and the release clock, so each case waits
    // for its own answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim.stop();
        boxes.texts.clear();
        sinceDone.invalidate();
        ASSERT_TRUE(startSim(c.group == 0 ? CSimulatorProcess::harloScript()
                                          : CSimulatorProcess::pinetronScript(),
                             c.scenario));
        auto s = open(c.group);
        CDlgDownload& d = *s->dialog;
        // A .mp4 target needs the MP4 type chosen first.
        if (QString(c.choice).endsWith(".mp4"))
            d.cbType->setCurrentText("MP4");
        // The file's folder is made so choose() can take the path; in the MP4 case it is removed
        // again after choosing.
        const QString folder = QFileInfo(target.filePath(c.choice)).path();
        QDir().mkpath(folder);
        s->choose(target.filePath(c.choice));
        // target() must hold the chosen path exactly.
        ASSERT_EQ(d.target(), target.filePath(c.choice));
        if (c.removeFolder) {
            ASSERT_TRUE(QDir(folder).removeRecursively());
        }
        d.okButton->click();
        // Up to 120 seconds for the dialog to close once the held box is released.
        ASSERT_TRUE(waitUntil([&] { return !d.isVisible(); }, 120000));
        EXPECT_EQ(boxes.texts, QStringList{kQueryError});
        EXPECT_EQ(d.result(), QDialog::Rejected);
        // Neither the target file nor any other file in its folder remains.
        EXPECT_FALSE(QFileInfo::exists(target.filePath(c.choice)));
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    }
}

// The Harlo recorder's default answer, downloaded as a new user would: one completion, the bar
// full, and the file holds every block the recorder sent.
TEST_F(DlgDownloadOutcome, HarloDownloadCompletesWithEveryBlock)
{
    // An empty scenario gives the simulator's default answer.
    ASSERT_TRUE(startSim(CSimulatorProcess::harloScript(), "{}"));
    auto s = open(0);
    CDlgDownload& d = *s->dialog;
    const QString file = target.filePath("clip.qof");
    s->choose(file);
    d.okButton->click();
    // The box is held until answerOver, so this returns once the box has appeared.
    ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }, 120000));
    // A short spin to catch any second box.
    spin(200);
    EXPECT_EQ(boxes.texts, QStringList{"Download completed."});
    EXPECT_EQ(d.pbProcess->value(), 100);
    EXPECT_EQ(d.okButton->text(), "Start");
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files), QStringList{"clip.qof"});
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray got = f.readAll();
    // at walks through the file block by block, in the order the simulator logged the blocks.
    int at = 0, blocks = 0;
    for (const QJsonObject& line : sim.log()) {
        if (line["kind"].toString() != "sent" || line["what"].toString() != "copy_block")
            continue;
        const int length = line["length"].toInt();
        // Each block's SHA-256 must match the slice of the file at its offset.
        EXPECT_EQ(QCryptographicHash::hash(got.mid(at, length), QCryptographicHash::Sha256)
                      .toHex()
                      .toStdString(),
                  line["sha256"].toString().toStdString());
        at += length;
        ++blocks;
    }
    // Four blocks, and nothing in the file after them.
    EXPECT_EQ(blocks, 4);
    EXPECT_EQ(at, got.size());
}

// The Pinetron recorder's recorded range, downloaded over the span the dialog proposes (five
// minutes): the ZUX file and the MP4 file hold all of it.
TEST_F(DlgDownloadOutcome, PinetronProposedSpanIsDownloadedWhole)
{
    ASSERT_TRUE(startSim(CSimulatorProcess::pinetronScript(), "{}"));
    // 300 seconds at 25 frames a second: 5 * 60 * 25 = 7500 frames.
    constexpr int kFrames = 5 * 60 * 25;
    for (const char* type : {"ZUX", "MP4"}) {
        SCOPED_TRACE(type);
        boxes.texts.clear();
        // A fresh dialog for each type, each proposing the same span.
        auto s = open(1);
        CDlgDownload& d = *s->dialog;
        const QDateTime from(d.deStart->date(), d.teStart->time());
        const QDateTime to(d.deEnd->date(), d.teEnd->time());
        // The proposed span is exactly 300 seconds.
        ASSERT_EQ(from.secsTo(to), 300);
        QTemporaryDir out;
        d.cbType->setCurrentText(type);
        // ZUX takes a folder as its target, MP4 a file name.
        s->choose(QString(type) == "ZUX" ? out.path() : out.filePath("clip.mp4"));
        d.okButton->click();
        ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }, 300000));
        spin(200);
        EXPECT_EQ(boxes.texts, QStringList{"Download completed."});
        const QStringList names = QDir(out.path()).entryList(QDir::Files);
        // Exactly one file in this type's own folder.
        ASSERT_EQ(names.size(), 1);
        const QString path = out.filePath(names[0]);
        if (QString(type) == "ZUX") {
            zuxtest::File f;
            std::string error;
            ASSERT_TRUE(zuxtest::readFile(path.toStdString(), &f, &error)) << error;
            // All 7500 video frames on channel 1, and the last frame 7499 * 400000 = 2999600000
            // units after the first.
            EXPECT_EQ(f.videoCount[0], std::uint32_t(kFrames));
            ASSERT_EQ(f.entries.size(), std::size_t(kFrames)); // every frame is a key frame type
            // 100-ns units from the first frame to the last, 1/25 s apart.
            EXPECT_EQ(f.entries.back().relative, std::uint64_t(kFrames - 1) * 400000u);
        } else {
            // ffprobe prints key=value lines for the first video stream's packet count and
            // duration.
            QByteArray probe;
            ASSERT_EQ(
                zux2test::runProgram("ffprobe",
                                     {"-v", "error", "-select_streams", "v:0", "-count_packets",
                                      "-show_entries", "stream=nb_read_packets,duration", "-of",
                                      "default=nw=1", path},
                                     &probe),
                0);
            EXPECT_TRUE(probe.contains("nb_read_packets=" + QByteArray::number(kFrames)))
                << probe.toStdString();
            const int at = probe.indexOf("duration=");
            ASSERT_GE(at, 0) << probe.toStdString();
            // Skips the nine characters of "duration=" and reads up to the line end; the duration
            // must be 300 seconds within a tenth.
            const double seconds = probe.mid(at + 9).split('\n').first().toDouble();
            EXPECT_NEAR(seconds, 300.0, 0.1) << probe.toStdString();
        }
    }
}

} // namespace
