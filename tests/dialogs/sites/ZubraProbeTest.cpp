// Find with "Alder-HD Series": the real device access library against the simulated Zubra
// recorder on 127.0.0.1.
#include "app/ModalBoxes.h"

#include "dialogs/sites/DlgAddSiteFind.h"
#include "pelvar/ZubraSim.h"
#include "platform/DebugOutput.h"

#include <QTest>

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace {

using zux2test::CZubraSim;

// The item data of the Alder-HD entry in the model-group combo.
enum { kAlderHd = 5 };

// Debugger-output texts and debug messages (the log's lines) written while a find runs, from
// any thread.
std::mutex g_linesMutex;
// g_lines takes debugger output and g_logLines takes Qt debug messages. Both are guarded by
// g_linesMutex because the sinks can be called from the library's threads.
QStringList g_lines;
QStringList g_logLines;

void collect(const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_linesMutex);
    g_lines << QString::fromStdString(text);
}

void collectLog(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // Only debug-level messages are kept.
    if (type != QtDebugMsg)
        return;
    std::lock_guard<std::mutex> lock(g_linesMutex);
    g_logLines << text;
}

QStringList authLines(const QStringList& lines)
{
    // The lock is held while copying because a sink may still be writing.
    std::lock_guard<std::mutex> lock(g_linesMutex);
    QStringList out;
    for (const QString& line : lines)
        if (line.contains("[auth]"))
            out << line;
    return out;
}

std::string scenario(const char* password)
{
    return std::string(R"({"device": {"protocol": "5aa5", "model": "ZR-1648",
        "name": "A recorder name of forty characters long",
        "firmware": "2.1.10.3", "num_cam": 4, "alarms": 2,
        "users": [{"id": "admin", "password": ")") +
           password + R"(", "rights": 31}]}})";
}

std::unique_ptr<CDlgAddSiteFind> startFind(int port, const char* password)
{
    auto dlg = std::make_unique<CDlgAddSiteFind>();
    dlg->cbModelGroup->setCurrentIndex(dlg->cbModelGroup->findData(kAlderHd));
    dlg->leIP->setText("127.0.0.1");
    dlg->lePort->setText(QString::number(port));
    dlg->leUserID->setText("admin");
    dlg->lePassword->setText(password);
    dlg->show();
    dlg->pbFind->click();
    return dlg;
}

TEST(ZubraProbe, FindFillsTheFormFromTheLibrarysGetters)
{
    CZubraSim sim(scenario("1234"));
    ASSERT_TRUE(sim.ok());
    {
        std::lock_guard<std::mutex> lock(g_linesMutex);
        g_lines.clear();
        g_logLines.clear();
    }
    // Both sinks are installed just before Find and removed right after the wait, with the earlier
    // message handler put back.
    setDebugOutputSink(collect);
    QtMessageHandler previous = qInstallMessageHandler(collectLog);
    CModalAnswer answer;
    auto dlg = startFind(sim.port(), "1234");
    const bool ended = QTest::qWaitFor([&] { return dlg->findWaitBox() == nullptr; }, 60000);
    qInstallMessageHandler(previous);
    setDebugOutputSink(nullptr);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(answer.texts.isEmpty()) << answer.texts.join("|").toStdString();
    EXPECT_EQ(dlg->leName->text(), QString("A recorder name of forty charac")); // 31 bytes
    EXPECT_EQ(dlg->lbModelValue->text(), "ZR-1648");
    EXPECT_EQ(dlg->lbMacValue->text(), "");
    EXPECT_EQ(dlg->lbCameraValue->text(), "4");
    EXPECT_EQ(dlg->lbVersionValue->text(), "2.1.a.3");
    // The web port is expected to be 80 here, not the simulator's port.
    EXPECT_EQ(dlg->leWebPort->text(), "80");
    EXPECT_EQ(dlg->cbModelGroup->currentText(), "Alder-HD Series");
    EXPECT_EQ(dlg->relayCount, 2);
    EXPECT_TRUE(dlg->okButton->isEnabled());
    EXPECT_TRUE(dlg->pbFind->isEnabled());
    // The five [auth] lines are expected in this order, each ending with a blank and a line break.
    EXPECT_EQ(authLines(g_lines),
              (QStringList{"[auth] setup \n", "[auth] search \n", "[auth] backup \n",
                           "[auth] PTZ \n", "[auth] network \n"}));
    EXPECT_TRUE(authLines(g_logLines).isEmpty()); // debugger output only, never the log
}

TEST(ZubraProbe, ARefusedPasswordIsNotFound)
{
    CZubraSim sim(scenario("1234"));
    ASSERT_TRUE(sim.ok());
    CModalAnswer answer;
    auto dlg = startFind(sim.port(), "wrong");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->findWaitBox() == nullptr; }, 60000));
    EXPECT_EQ(answer.texts, QStringList{"Not found."});
    EXPECT_FALSE(dlg->okButton->isEnabled());
    EXPECT_TRUE(dlg->pbFind->isEnabled());
    EXPECT_TRUE(dlg->leName->text().isEmpty());
}

TEST(ZubraProbe, DestroyingTheDialogDuringTheLogInLeavesNoCallback)
{
    CZubraSim sim(scenario("1234"));
    ASSERT_TRUE(sim.ok());
    // Three rounds, each destroying the dialog right after Find while the log-in is still under
    // way.
    for (int i = 0; i < 3; ++i) {
        CModalAnswer answer;
        auto dlg = startFind(sim.port(), "1234");
        dlg.reset(); // stops the handle before the dialog goes
        // Gives a late callback time to run; none may show a box.
        QTest::qWait(50);
        EXPECT_TRUE(answer.texts.isEmpty());
    }
}

} // namespace
