// The add-site dialog with its Find button: form, defaults, chooser, keys, dragging, and what it
// asks of the vendor layer and the device access library over its life.
#include "PelvarCallCounts.h"

#include "app/ModalBoxes.h"

#include "app/DevicePassword.h"
#include "dialogs/sites/DlgAddSiteFind.h"
#include "dialogs/sites/ModelGroupChooser.h"
#include "platform/vendor/HikvisionSdk.h"
#include "sim/vendor/SimHikIdentity.h"
#include "sim/vendor/SimVendorBackends.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Tests CDlgAddSiteFind from outside: its initial widgets, its model group chooser, its key and
// drag handling, and what its lifetime asks of two libraries. The hikvision call log of
// CSimVendorBackends shows the vendor layer calls, in order. pelvarCalls() holds counters of the
// live-handle calls, and the fixture resets them before and after each test. Dialogs are owned
// through unique_ptr, so a test can destroy one with reset() and then check what destruction
// released. kHikPort is the port used by the simulated recorder and the direct logins.
constexpr uint16_t kHikPort = 18147;

// Every test builds the dialog with the same window flags and no parent.
std::unique_ptr<CDlgAddSiteFind> makeDialog()
{
    return std::make_unique<CDlgAddSiteFind>(
        nullptr, Qt::FramelessWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                     Qt::WindowCloseButtonHint);
}

// Builds the local position from the global point and delivers the event synchronously to the
// widget.
void sendMouse(QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent e(type, w->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Counts this process's threads from the entries under /proc/self/task, one entry per thread.
int threadCount()
{
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

class DlgAddSiteFindTest : public ::testing::Test
{
protected:
    void SetUp() override { pelvarCalls().reset(); }
    void TearDown() override { pelvarCalls().reset(); }
};

TEST_F(DlgAddSiteFindTest, NewDialogShowsItsDefaults)
{
    auto dlg = makeDialog();
    EXPECT_EQ(dlg->objectName(), "dlgaddsitefind");
    EXPECT_EQ(dlg->windowTitle(), "SiteAdd");
    EXPECT_EQ(dlg->size(), QSize(773, 283));
    EXPECT_EQ(dlg->font().family(), "Tahoma");
    EXPECT_EQ(dlg->font().pointSize(), 10);
    EXPECT_EQ(dlg->leIP->text(), "192.168.0.2");
    EXPECT_EQ(dlg->lePort->text(), "7000");
    EXPECT_EQ(dlg->leUserID->text(), "admin");
    EXPECT_EQ(dlg->lePassword->text(), defaultDevicePassword());
    // The default password itself is pinned as well, so a change to either the field or the
    // default shows up here.
    EXPECT_EQ(defaultDevicePassword(), "517342");
    EXPECT_EQ(dlg->lePassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dlg->leWebPort->text(), "80");
    EXPECT_EQ(dlg->cbModelGroup->currentIndex(), 0);
    EXPECT_EQ(dlg->cbModelGroup->currentText(), "All");
    EXPECT_FALSE(dlg->okButton->isEnabled());
    EXPECT_TRUE(dlg->pbFind->isEnabled());
    EXPECT_TRUE(dlg->leName->text().isEmpty());
    // The value labels start empty and in plain text format, so text put into them later is shown
    // literally rather than read as rich text.
    for (QLabel* value :
         {dlg->lbModelValue, dlg->lbMacValue, dlg->lbCameraValue, dlg->lbVersionValue}) {
        EXPECT_TRUE(value->text().isEmpty()) << value->objectName().toStdString();
        EXPECT_EQ(value->textFormat(), Qt::PlainText) << value->objectName().toStdString();
    }
    EXPECT_EQ(dlg->relayCount, 0);
    for (QPushButton* button : {dlg->pbFind, dlg->okButton, dlg->cancelButton})
        EXPECT_GE(button->minimumWidth(), 75) << button->objectName().toStdString();
}

TEST_F(DlgAddSiteFindTest, ChooserEntriesAndTheModelGroupAnAcceptYields)
{
    struct Case
    {
        const char* text;
        int data;
        int modelGroup;
    };
    // The chooser rows in display order, each with its shown text, its item data, and the group
    // modelGroupOfEntry maps that data to. For example, 'Alder-HD Series' is row 1 with data 5,
    // which maps to group 4, and 'All' maps to -1.
    const std::vector<Case> cases = {{"All", 0, -1},
                                     {"Alder-HD Series", 5, 4},
                                     {"Alder Series", 1, 0},
                                     {"Birch / Krell2 Series", 2, 1},
                                     {"Cedar Series", 3, 2}};
    auto dlg = makeDialog();
    ASSERT_EQ(dlg->cbModelGroup->count(), int(cases.size()));
    for (int i = 0; i < int(cases.size()); ++i) {
        EXPECT_EQ(dlg->cbModelGroup->itemText(i), cases[i].text);
        EXPECT_EQ(dlg->cbModelGroup->itemData(i).toInt(), cases[i].data);
        // kModelGroupEntries must list the same data in the same row order as the combo box.
        EXPECT_EQ(kModelGroupEntries[i].data, cases[i].data);
    }
    for (int i = 0; i < int(cases.size()); ++i) {
        SCOPED_TRACE(cases[i].text);
        auto accepted = makeDialog();
        accepted->cbModelGroup->setCurrentIndex(i);
        accepted->okButton->setEnabled(true); // as a successful probe leaves it
        accepted->show();
        accepted->okButton->click();
        EXPECT_EQ(accepted->result(), QDialog::Accepted);
        // The group comes from the current item's data rather than its row, which is why row 1
        // yields 4.
        EXPECT_EQ(modelGroupOfEntry(accepted->cbModelGroup->currentData().toInt()),
                  cases[i].modelGroup);
    }
}

TEST_F(DlgAddSiteFindTest, ReturnInAnyLineEditPressesFindAndNeverAccepts)
{
    CModalAnswer answer;
    auto dlg = makeDialog();
    dlg->leIP->clear();              // each Find stops at its first check, so no recorder is asked
    dlg->okButton->setEnabled(true); // even with OK available, Enter is Find
    dlg->show();
    QApplication::setActiveWindow(dlg.get());
    // With no auto-default buttons, Return in a line edit goes to neither OK nor Cancel, so this
    // checks the dialog's own routing to Find.
    EXPECT_FALSE(dlg->okButton->autoDefault());
    EXPECT_FALSE(dlg->cancelButton->autoDefault());
    for (QLineEdit* edit :
         {dlg->leIP, dlg->lePort, dlg->leUserID, dlg->lePassword, dlg->leWebPort, dlg->leName}) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(edit->objectName().toStdString() + (key == Qt::Key_Enter ? " Enter" : ""));
            QSignalSpy find(dlg->pbFind, &QPushButton::clicked);
            edit->setFocus();
            // Keypad Enter is sent with KeypadModifier, so both the main Return key and the keypad
            // Enter key are covered for every field.
            QTest::keyClick(edit, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_EQ(find.count(), 1);
            // takeLast removes the notice, so each round checks only its own.
            EXPECT_EQ(answer.texts.takeLast(), "The site IP filed is empty.");
            EXPECT_TRUE(dlg->isVisible());
            EXPECT_NE(dlg->result(), QDialog::Accepted);
        }
    }
}

TEST_F(DlgAddSiteFindTest, LineEditsTakeAtMostTheirLimits)
{
    auto dlg = makeDialog();
    // Each field gets 20 characters more than its limit and must keep exactly the limit. For
    // example, 25 digits into the port leave 5.
    const std::vector<std::pair<QLineEdit*, int>> limits = {
        {dlg->lePort, 5}, {dlg->leUserID, 40}, {dlg->lePassword, 40}, {dlg->leIP, 128}};
    for (const auto& [edit, limit] : limits) {
        SCOPED_TRACE(edit->objectName().toStdString());
        edit->clear();
        QTest::keyClicks(edit, QString(limit + 20, QChar('7')));
        EXPECT_EQ(edit->text().size(), limit);
    }
}

TEST_F(DlgAddSiteFindTest, DraggingMovesTheDialog)
{
    auto dlg = makeDialog();
    dlg->move(100, 100);
    const QPoint start = dlg->pos();
    const QPoint grab = start + QPoint(7, 9);
    // The middle button also drags. The (40, 25) move carries over one to one to the dialog
    // position, and a move after the release does nothing.
    sendMouse(dlg.get(), QEvent::MouseButtonPress, grab, Qt::MiddleButton, Qt::MiddleButton);
    sendMouse(dlg.get(), QEvent::MouseMove, grab + QPoint(40, 25), Qt::NoButton, Qt::MiddleButton);
    EXPECT_EQ(dlg->pos(), start + QPoint(40, 25));
    sendMouse(dlg.get(), QEvent::MouseButtonRelease, grab + QPoint(40, 25), Qt::MiddleButton,
              Qt::NoButton);
    sendMouse(dlg.get(), QEvent::MouseMove, grab + QPoint(90, 90), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(dlg->pos(), start + QPoint(40, 25));
}

TEST_F(DlgAddSiteFindTest, VendorLayerIsInitialisedAndReleasedOnce)
{
    CSimVendorBackends backends;
    CSimCallLog& log = backends.hikvision->callLog();
    log.clear();
    // The set-up calls in order. The layer itself registers its callbacks and hands settings
    // made earlier in the process to a backend it starts, so those may come in between.
    auto setUpCalls = [&log] {
        // Drops every entry containing CallBack, since those may be interleaved, and keeps the
        // other set-up calls in order.
        std::vector<std::string> calls;
        for (const std::string& entry : log.entries())
            if (entry.find("CallBack") == std::string::npos)
                calls.push_back(entry);
        return calls;
    };
    auto dlg = makeDialog();
    std::vector<std::string> calls = setUpCalls();
    // Init and the two timing calls must be present, and other set-up entries may lie between
    // them.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), "Init()");
    // The set-up must end with these two calls, in this order and with these exact arguments.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"SetConnectTime(2000, 1)", "SetReconnect(10000, 1)"}));
    // Nothing is released while the dialog lives.
    EXPECT_TRUE(log.matching("Cleanup(").empty());
    // Destroying the dialog releases the layer. Cleanup becomes the last set-up call, and Init and
    // Cleanup each appear exactly once.
    dlg.reset();
    calls = setUpCalls();
    EXPECT_EQ(calls.back(), "Cleanup()");
    EXPECT_EQ(log.matching("Init(").size(), 1u);
    EXPECT_EQ(log.matching("Cleanup(").size(), 1u);
    // The layer's count is back to zero: a call now is refused as made before any Init.
    HIK_DEVICE_INFO info{};
    // A login to the simulated port now returns -1 and reports the not-initialised error.
    EXPECT_EQ(NET_DVR_Login_V30("127.0.0.1", kHikPort, "admin", "4321", &info), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), uint32_t(HIK_ERR_NOT_INITIALISED));
}

TEST_F(DlgAddSiteFindTest, AnotherUsersLogInOutlivesTheDialog)
{
    CSimVendorBackends backends;
    auto recorder = makeSimulatedRecorder(CSimulatedVendorRecorder::Family::Hikvision, kHikPort);
    SimHikIdentity identity;
    identity.deviceName = "Yard";
    identity.channels = 8;
    scriptHikIdentity(*recorder, identity);
    // The test's own Init, so the layer's count is already one before any dialog exists.
    ASSERT_TRUE(NET_DVR_Init());
    HIK_DEVICE_INFO info{};
    const int32_t login = NET_DVR_Login_V30("127.0.0.1", kHikPort, "admin", "4321", &info);
    ASSERT_GE(login, 0);

    // Each dialog is made and destroyed at once and must balance only its own Init, leaving the
    // test's Init and its login intact.
    makeDialog().reset();
    makeDialog().reset();

    HIK_DEVICE_CONFIG device{};
    uint32_t returned = 0;
    EXPECT_TRUE(
        NET_DVR_GetDVRConfig(login, HIK_CONFIG_DEVICE, 0, &device, sizeof device, &returned));
    // The earlier login still answers with the scripted device name.
    EXPECT_STREQ(device.deviceName, "Yard");
    EXPECT_TRUE(NET_DVR_Logout_V30(login));
    // The test's own Cleanup succeeds and a second one fails, so the count reached zero exactly
    // here. The backend log shows one Cleanup only, so the dialogs' releases never reached it.
    EXPECT_TRUE(NET_DVR_Cleanup());
    EXPECT_FALSE(NET_DVR_Cleanup()) << "the dialogs released more than their own Init";
    EXPECT_EQ(backends.hikvision->callLog().matching("Cleanup(").size(), 1u);
}

TEST_F(DlgAddSiteFindTest, LiveHandleIsMadeOnceThenStoppedAndDeletedOnce)
{
    auto dlg = makeDialog();
    // Construction makes one live handle and registers one callback, whose user pointer is the
    // dialog itself.
    EXPECT_EQ(pelvarCalls().liveNew.load(), 1);
    ASSERT_NE(pelvarCalls().lastHandle.load(), nullptr);
    EXPECT_EQ(pelvarCalls().setCb.load(), 1);
    EXPECT_EQ(pelvarCalls().lastUser.load(), static_cast<void*>(dlg.get()));
    EXPECT_EQ(pelvarCalls().liveStop.load(), 0) << "not started, nothing to stop yet";
    dlg.reset();
    // Destruction makes no new handle, and it stops and deletes the one it has once each.
    EXPECT_EQ(pelvarCalls().liveNew.load(), 1);
    EXPECT_EQ(pelvarCalls().liveStop.load(), 1);
    EXPECT_EQ(pelvarCalls().liveDelete.load(), 1);
}

TEST_F(DlgAddSiteFindTest, WithoutALiveHandleNothingIsRegisteredOrStopped)
{
    // With failNew set, creating the handle fails. Creation is still attempted once, but no
    // callback, stop or delete follows.
    pelvarCalls().failNew = true;
    auto dlg = makeDialog();
    dlg.reset();
    EXPECT_EQ(pelvarCalls().liveNew.load(), 1);
    EXPECT_EQ(pelvarCalls().setCb.load(), 0);
    EXPECT_EQ(pelvarCalls().liveStop.load(), 0);
    EXPECT_EQ(pelvarCalls().liveDelete.load(), 0);
}

TEST_F(DlgAddSiteFindTest, DialogsLeaveNoThreadBehind)
{
    CSimVendorBackends backends;
    makeDialog().reset(); // lets Qt start what it keeps for the process
    // Pending events are handled before each count, so both counts are taken in the same state.
    QCoreApplication::processEvents();
    const int before = threadCount();
    // Three more dialogs must leave the thread count exactly as it was.
    for (int i = 0; i < 3; ++i)
        makeDialog().reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(threadCount(), before);
}

} // namespace
