// Find in the add-site dialog against the simulated recorders themselves: the Harlo and
// Pinetron simulators (the latter behind its Digest) and the Zubra simulator through the real
// device access library, one family at a time and with "All".
#include "app/ModalBoxes.h"

#include "dialogs/sites/DlgAddSiteFind.h"
#include "pelvar/ZubraSim.h"
#include "sim/SimulatorProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using zux2test::CSimulatorProcess;

// These are the item data of the model-group combo entries, found with findData; kAll is the All
// entry, which asks several families.
enum { kAll = 0, kAlder = 1, kBirch = 2, kAlderHd = 5 };

// The form after a find that filled nothing, in the order infoTexts uses.
const QStringList kEmptyInfo = {"", "", "", "", ""};

std::unique_ptr<CDlgAddSiteFind> makeDialog(int entryData, int port, const char* password)
{
    auto dlg = std::make_unique<CDlgAddSiteFind>();
    // The entry is picked by its item data, not its position in the list.
    dlg->cbModelGroup->setCurrentIndex(dlg->cbModelGroup->findData(entryData));
    dlg->leIP->setText("127.0.0.1");
    dlg->lePort->setText(QString::number(port));
    dlg->leUserID->setText("admin");
    dlg->lePassword->setText(password);
    // Short enough that a find nobody answers ends soon, long enough for a loaded machine.
    dlg->setFindTick(std::chrono::milliseconds(100));
    dlg->show();
    return dlg;
}

QStringList infoTexts(const CDlgAddSiteFind& dlg)
{
    return {dlg.leName->text(), dlg.lbModelValue->text(), dlg.lbMacValue->text(),
            dlg.lbCameraValue->text(), dlg.lbVersionValue->text()};
}

// QTest::qWaitFor runs the event loop while it polls, so the dialog's replies are handled during
// the wait. The result is false if the wait box is still up after 60 s.
bool runFind(CDlgAddSiteFind& dlg)
{
    dlg.pbFind->click();
    return QTest::qWaitFor([&] { return dlg.findWaitBox() == nullptr; }, 60000);
}

QJsonObject json(const char* text)
{
    // Text that fails to parse gives an empty object.
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Requests for the exact target that carried a Digest answer.
int answeredRequests(const CSimulatorProcess& sim, const std::string& target)
{
    int n = 0;
    // Only requests whose request line equals the target exactly and that carry a nonce count, so
    // a first try without a Digest answer is left out.
    for (const zux2test::HttpRequest& r : zux2test::httpRequests(sim.log()))
        if (r.line == "GET " + target + " HTTP/1.1" && !r.nonce.empty())
            ++n;
    return n;
}

bool logged(const CSimulatorProcess& sim, const QString& kind)
{
    // True as soon as any log line has that kind.
    for (const QJsonObject& line : sim.log())
        if (line.value("kind").toString() == kind)
            return true;
    return false;
}

// --- Harlo -------------------------------------------------------------------------------------

QJsonObject harloScenario(const QJsonValue& makerWord)
{
    QJsonObject s = json(R"({"model": "DVR16", "channels": 16, "mac": "00:11:22:33:44:55",
        "http": {"systemname": "Front", "swver": "2.1.0"}})");
    // toObject gives a copy, so the http page is taken out, changed and stored back.
    QJsonObject http = s["http"].toObject();
    // A Null value writes JSON null, which is the "no word" case.
    http["maker_word"] = makerWord;
    s["http"] = http;
    return s;
}

TEST(ProbeSimulators, AlderFillsTheFiveValuesFromTheHarloRecorder)
{
    CSimulatorProcess sim;
    ASSERT_TRUE(sim.start(CSimulatorProcess::harloScript(), harloScenario("Quorvi")))
        << sim.error().toStdString();
    // answer.texts gathers the texts of the boxes shown during the find; a success shows none.
    CModalAnswer answer;
    auto dlg = makeDialog(kAlder, sim.port(), "1234");
    ASSERT_TRUE(runFind(*dlg));
    EXPECT_TRUE(answer.texts.isEmpty()) << answer.texts.join("|").toStdString();
    EXPECT_EQ(infoTexts(*dlg), (QStringList{"Front", "DVR16", "00:11:22:33:44:55", "16", "2.1.0"}));
    EXPECT_EQ(dlg->cbModelGroup->currentText(), "Alder Series");
    // The web port is expected to be the simulator's port, the one the Harlo page was read over.
    EXPECT_EQ(dlg->leWebPort->text(), QString::number(sim.port()));
    EXPECT_TRUE(dlg->okButton->isEnabled());
    EXPECT_EQ(dlg->relayCount, 0);
}

TEST(ProbeSimulators, AllTakesTheHarloPageOnlyWithTheMakersWord)
{
    struct Case
    {
        const char* name;
        QJsonValue word;
        bool taken;
    };
    // Under All, the Harlo page is taken only when the maker's word matches in any letter case.
    // Otherwise no family answers and the countdown ends the find with "Not found.".
    const std::vector<Case> cases = {{"capitals", "QUORVI", true},
                                     {"mixed case", "Quorvi", true},
                                     {"another maker", "Someone", false},
                                     {"no word", QJsonValue::Null, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimulatorProcess sim;
        ASSERT_TRUE(sim.start(CSimulatorProcess::harloScript(), harloScenario(c.word)));
        CModalAnswer answer;
        auto dlg = makeDialog(kAll, sim.port(), "1234");
        ASSERT_TRUE(runFind(*dlg));
        if (c.taken) {
            EXPECT_TRUE(answer.texts.isEmpty()) << answer.texts.join("|").toStdString();
            EXPECT_EQ(infoTexts(*dlg),
                      (QStringList{"Front", "DVR16", "00:11:22:33:44:55", "16", "2.1.0"}));
            EXPECT_EQ(dlg->cbModelGroup->currentText(), "Alder Series");
            EXPECT_TRUE(dlg->okButton->isEnabled());
        } else {
            // Only the countdown ends it.
            EXPECT_EQ(answer.texts, QStringList{"Not found."});
            EXPECT_EQ(infoTexts(*dlg), kEmptyInfo);
            EXPECT_FALSE(dlg->okButton->isEnabled());
        }
        // Find is enabled again whatever the outcome.
        EXPECT_TRUE(dlg->pbFind->isEnabled());
    }
}

// --- Pinetron ----------------------------------------------------------------------------------

QJsonObject pinetronScenario(const char* pagesJson)
{
    // The base pages set both mac keys to null. The override JSON replaces keys one by one, so
    // each case sets only what it changes.
    QJsonObject s;
    s["channels"] = 8;
    QJsonObject pages = json(R"({"host_name": "Lobby", "model": "NVR-8", "version": "3.2.1",
        "alarm_outputs": 3, "mac": null, "system_mac": null})");
    const QJsonObject over = json(pagesJson);
    for (auto it = over.begin(); it != over.end(); ++it)
        pages[it.key()] = it.value();
    s["status_pages"] = pages;
    return s;
}

TEST(ProbeSimulators, BirchReadsThePinetronPagesThroughDigest)
{
    struct Case
    {
        const char* name;
        const char* pages;
        QStringList info;
        int menuRequests;
    };
    // menuRequests pins when the menu page is asked for: never when the info page already gave a
    // mac, and once otherwise. When that menu page fails, the form is expected to stay empty.
    const std::vector<Case> cases = {
        {"mac on the info page",
         R"({"mac": "00:0c:28:00:00:01"})",
         {"Lobby", "NVR-8", "00:0c:28:00:00:01", "8", "3.2.1"},
         0},
        {"mac on the menu page",
         R"({"system_mac": "00:0c:28:00:00:02"})",
         {"Lobby", "NVR-8", "00:0c:28:00:00:02", "8", "3.2.1"},
         1},
        {"mac on neither", R"({})", {"Lobby", "NVR-8", "", "8", "3.2.1"}, 1},
        {"menu page fails", R"({"faults": {"system": "error"}})", kEmptyInfo, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimulatorProcess sim;
        ASSERT_TRUE(sim.start(CSimulatorProcess::pinetronScript(), pinetronScenario(c.pages)))
            << sim.error().toStdString();
        CModalAnswer answer;
        auto dlg = makeDialog(kBirch, sim.port(), "1234");
        ASSERT_TRUE(runFind(*dlg));
        // Without this wait, a second menu request could arrive after the counts below were taken.
        QTest::qWait(200); // a further menu request would have reached the simulator by now
        EXPECT_TRUE(answer.texts.isEmpty()) << answer.texts.join("|").toStdString();
        EXPECT_EQ(infoTexts(*dlg), c.info);
        EXPECT_TRUE(dlg->okButton->isEnabled());
        EXPECT_TRUE(dlg->pbFind->isEnabled());
        // The info page is answered exactly once in every case.
        EXPECT_EQ(answeredRequests(sim, "/info.cgi"), 1);
        EXPECT_EQ(answeredRequests(sim, "/info.cgi?mode=menu_system_t"), c.menuRequests);
        // The relay count and group are checked only in cases where the form was filled.
        if (c.info[0] == "Lobby") {
            EXPECT_EQ(dlg->relayCount, 3);
            EXPECT_EQ(dlg->cbModelGroup->currentText(), "Birch / Krell2 Series");
        }
    }
}

// The same index-2 rule as readProbeCount's caller, but through the simulator: camera_key is the
// key text the simulator writes on its page.
TEST(ProbeSimulators, BirchCountsCamerasOnlyFromTheLineWithTwoLeadingCharacters)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"({"camera_key": "  CameraCount", "mac": "00:0c:28:00:00:01"})", "8"},
        {R"({"camera_key": "CameraCount", "mac": "00:0c:28:00:00:01"})", "0"},
        {R"({"camera_key": "MaxCameraCount", "mac": "00:0c:28:00:00:01"})", "0"},
    };
    for (const auto& [pages, count] : cases) {
        SCOPED_TRACE(pages);
        CSimulatorProcess sim;
        ASSERT_TRUE(sim.start(CSimulatorProcess::pinetronScript(), pinetronScenario(pages)));
        CModalAnswer answer;
        auto dlg = makeDialog(kBirch, sim.port(), "1234");
        ASSERT_TRUE(runFind(*dlg));
        EXPECT_EQ(dlg->lbCameraValue->text(), count);
    }
}

TEST(ProbeSimulators, BirchWithAWrongPasswordIsNotFound)
{
    CSimulatorProcess sim;
    ASSERT_TRUE(sim.start(CSimulatorProcess::pinetronScript(),
                          pinetronScenario(R"({"mac": "00:0c:28:00:00:01"})")));
    CModalAnswer answer;
    auto dlg = makeDialog(kBirch, sim.port(), "wrong");
    ASSERT_TRUE(runFind(*dlg));
    EXPECT_EQ(answer.texts, QStringList{"Not found."});
    EXPECT_EQ(infoTexts(*dlg), kEmptyInfo);
    EXPECT_FALSE(dlg->okButton->isEnabled());
    EXPECT_TRUE(dlg->pbFind->isEnabled());
    // A refused Digest stops the find before the menu page is ever asked for.
    EXPECT_EQ(answeredRequests(sim, "/info.cgi?mode=menu_system_t"), 0);
}

TEST(ProbeSimulators, ABirchReplyReleasedAfterCancelChangesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString release = dir.filePath("release");
    CSimulatorProcess sim;
    // The "hold" fault keeps the info reply back until the release file exists. This lets Cancel
    // come while the request is in flight.
    QJsonObject scenario = pinetronScenario(R"({"mac": "00:0c:28:00:00:01",
        "faults": {"info": "hold"}})");
    QJsonObject pages = scenario["status_pages"].toObject();
    pages["release_file"] = release;
    scenario["status_pages"] = pages;
    ASSERT_TRUE(sim.start(CSimulatorProcess::pinetronScript(), scenario));
    CModalAnswer answer;
    auto dlg = makeDialog(kBirch, sim.port(), "1234");
    // A slower tick than the 100 ms set by makeDialog, so the countdown does not end the find
    // while the request is held.
    dlg->setFindTick(std::chrono::seconds(1));
    dlg->pbFind->click();
    // The dialog's requests need the event loop: wait with it running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged(sim, "fault"); }, 30000));
    // Wait until the simulator logs the held request, so Cancel comes while the request is held.
    ASSERT_NE(dlg->findWaitBox(), nullptr);
    dlg->findWaitBox()->reject(); // the operator's Cancel
    EXPECT_TRUE(dlg->pbFind->isEnabled());
    QFile file(release);
    // Creating the empty file is what frees the held reply.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged(sim, "released"); }, 30000));
    // Time for the freed reply to reach the dialog; it must change nothing and show no box.
    QTest::qWait(300);
    EXPECT_TRUE(answer.texts.isEmpty()) << answer.texts.join("|").toStdString();
    EXPECT_EQ(infoTexts(*dlg), kEmptyInfo);
    EXPECT_FALSE(dlg->okButton->isEnabled());
}

TEST(ProbeSimulators, AllTakesThePinetronRecorder)
{
    CSimulatorProcess sim;
    ASSERT_TRUE(sim.start(CSimulatorProcess::pinetronScript(),
                          pinetronScenario(R"({"mac": "00:0c:28:00:00:01"})")));
    CModalAnswer answer;
    auto dlg = makeDialog(kAll, sim.port(), "1234");
    ASSERT_TRUE(runFind(*dlg));
    // A late failure from another family must not clear the form or show a box.
    QTest::qWait(300); // the other families' failures would arrive now
    EXPECT_TRUE(answer.texts.isEmpty()) << answer.texts.join("|").toStdString();
    EXPECT_EQ(infoTexts(*dlg), (QStringList{"Lobby", "NVR-8", "00:0c:28:00:00:01", "8", "3.2.1"}));
    EXPECT_EQ(dlg->cbModelGroup->currentText(), "Birch / Krell2 Series");
    EXPECT_TRUE(dlg->okButton->isEnabled());
}

// --- Zubra -------------------------------------------------------------------------------------

const char* const kZubraScenario = R"({"device": {"protocol": "5aa5", "model": "ZR-1648",
    "name": "Yard", "firmware": "2.1.10.3", "num_cam": 4, "alarms": 2,
    "users": [{"id": "admin", "password": "1234", "rights": 31}]}})";

// The live start always sends its watch request (0x0301); the probe's names no channel, so no
// frame is ever sent.
bool streamRequested(const zux2test::CZubraSim& sim)
{
    for (const std::string& line : sim.log()) {
        if (zux2test::logNumber(line, "command") == 0x0301 &&
            line.find("\"payload\": \"00000000") == std::string::npos)
            return true;
        if (zux2test::logNumber(line, "frame") >= 0)
            return true;
    }
    return false;
}

TEST(ProbeSimulators, AllTakesTheZubraRecorderAndAsksForNoStream)
{
    // Both the Alder-HD entry and All must find the Zubra recorder the same way.
    for (int entry : {kAlderHd, kAll}) {
        SCOPED_TRACE(entry);
        zux2test::CZubraSim sim(kZubraScenario);
        ASSERT_TRUE(sim.ok());
        CModalAnswer answer;
        auto dlg = makeDialog(entry, sim.port(), "1234");
        ASSERT_TRUE(runFind(*dlg));
        QTest::qWait(300); // the other families' failures would arrive now
        EXPECT_TRUE(answer.texts.isEmpty()) << answer.texts.join("|").toStdString();
        EXPECT_EQ(infoTexts(*dlg), (QStringList{"Yard", "ZR-1648", "", "4", "2.1.a.3"}));
        EXPECT_EQ(dlg->cbModelGroup->currentText(), "Alder-HD Series");
        EXPECT_EQ(dlg->relayCount, 2);
        EXPECT_TRUE(dlg->okButton->isEnabled());
        EXPECT_FALSE(streamRequested(sim));
    }
}

} // namespace
