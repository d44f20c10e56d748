// The configuration dialog offscreen: its form, every value it fills and writes back, the
// export folder chooser and the notification switch.

#include "ConfigDialogSupport.h"

#include "dialogs/config/DlgConfiguration.h"

#include <QFileDialog>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <type_traits>

namespace {

using configtest::CConfigFixture;
using configtest::CModalDialogAnswer;
using configtest::nextTabStop;

// Opens the configuration dialog offscreen on the fixture's configuration and checks its form, its
// focus order, every value it loads and writes back, its folder chooser, its notification switch
// and its window drag. Each test builds a fresh dialog through open(), which reads config as the
// dialog is built, so values are stored first, then the dialog is opened, then widgets or config
// are read after accept() or reject(). The Field table and FIELD macro let one loop store,
// overwrite and compare any configuration member through a QVariant. kFlags includes
// Qt::FramelessWindowHint, which the first test finds on the window.
constexpr Qt::WindowFlags kFlags = Qt::FramelessWindowHint | Qt::WindowTitleHint |
                                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// Mixes gtest's fixture with CConfigFixture, whose config and home members the tests read and
// write directly.
class DlgConfiguration : public ::testing::Test, protected CConfigFixture
{
protected:
    // Each call makes a new, parentless dialog owned by the returned pointer; since it loads
    // config while being built, any value a test wants shown must be stored before this call.
    std::unique_ptr<CDlgConfiguration> open()
    {
        return std::make_unique<CDlgConfiguration>(&config, nullptr, kFlags);
    }
};

// Checks the dialog as its form defines it: frame, fonts, six tabs in order, nine own slots, fixed
// texts, hidden and disabled controls, spin box ranges and the two exclusive button groups.
TEST_F(DlgConfiguration, FormFrameTabsAndSlots)
{
    auto dialog = open();
    EXPECT_EQ(dialog->objectName(), "DlgConfig");
    EXPECT_EQ(dialog->windowTitle(), "Configuration");
    EXPECT_EQ(dialog->size(), QSize(803, 437));
    EXPECT_EQ(dialog->font().family(), "Tahoma");
    EXPECT_EQ(dialog->font().pointSize(), 10);
    EXPECT_EQ(dialog->twConfig->font().family(), "Arial");
    EXPECT_EQ(dialog->twConfig->tabShape(), QTabWidget::Rounded);
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
    // Page object name and tab text for each index, in the order the tab widget must hold them.
    const struct
    {
        const char* page;
        const char* text;
    } tabs[] = {{"tabETC", "General"},
                {"tab", "Display"},
                {"tab_5", "Application"},
                {"tab_4", "Alarm"},
                {"tabReport", "Health / Status Report"},
                {"tab_Acount", "Account"}};
    // ASSERT rather than EXPECT: the loop reads widget(i) for six indices, and widget() returns
    // null past the last tab.
    ASSERT_EQ(dialog->twConfig->count(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(dialog->twConfig->widget(i)->objectName(), tabs[i].page);
        EXPECT_EQ(dialog->twConfig->tabText(i), tabs[i].text);
    }
    // The dialog opens on the General tab.
    EXPECT_EQ(dialog->twConfig->currentIndex(), 0);
    EXPECT_EQ(dialog->okButton->text(), "OK");
    EXPECT_EQ(dialog->cancelButton->text(), "Cancel");

    const QMetaObject* meta = dialog->metaObject();
    const char* expected[] = {"slotExportPath()",
                              "onPWbutton(int)",
                              "onDELbutton(int)",
                              "onRptDefault()",
                              "onRptGmail()",
                              "onEmailTest()",
                              "onTreeCheck(QTreeWidgetItem*,int)",
                              "testMailSent(QString)",
                              "slotUseNotification(int)"};
    // methodOffset() skips everything inherited from QDialog and above, so this counts only
    // methods CDlgConfiguration declares itself: exactly nine, each a slot with the listed
    // signature, in declaration order.
    ASSERT_EQ(meta->methodCount() - meta->methodOffset(), 9);
    for (int i = 0; i < 9; ++i) {
        const QMetaMethod m = meta->method(meta->methodOffset() + i);
        EXPECT_EQ(m.methodSignature(), QByteArray(expected[i]));
        EXPECT_EQ(m.methodType(), QMetaMethod::Slot);
    }

    // Texts of the first four tabs.
    EXPECT_EQ(dialog->chkBSL->text().split('\n').size(), 3);
    // The check box text holds three lines; the middle one is compared exactly as the form spells
    // it.
    EXPECT_EQ(dialog->chkBSL->text().split('\n').value(1),
              "which ensures efficient use of limited bandwidth and PC resouces.");
    EXPECT_EQ(dialog->chkZux2Logging->text(), "Zux2 Logging (Restart)");
    EXPECT_EQ(dialog->rbUseGDI->text(), "Safe Mode (GDI Only)");
    EXPECT_EQ(dialog->cbTxSpeed->text(), "Transmission Speed (PPS)");
    // The speed control and groupBox_2 are disabled by the form;
    // ValuesOutsideTheFormAreNormalisedByOk shows that a stored showSpeedTx of true is still
    // written back as false.
    EXPECT_FALSE(dialog->cbTxSpeed->isEnabled());
    EXPECT_FALSE(dialog->groupBox_2->isEnabled());
    EXPECT_EQ(dialog->rbFontColorBlack->styleSheet(), "color:rgb(10,10, 10)");
    EXPECT_EQ(dialog->cbReconnect->text(), "Auto connect to disconnected devices.");
    EXPECT_EQ(dialog->rbMultiSite->text(), "Multiple Sites");
    EXPECT_EQ(dialog->label_29->text(), "Duration : ");
    const QStringList stretch{"Stretch", "Native", "4:3", "16:9"};
    ASSERT_EQ(dialog->cbStretch->count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(dialog->cbStretch->itemText(i), stretch[i]);
    // Ten entries in a hidden combo whose two labels are hidden too, yet OK still writes
    // eventStorePeriod from it, as the round-trip values 1, 3 and 10 show.
    EXPECT_EQ(dialog->cbStoreInterval->count(), 10);
    EXPECT_TRUE(dialog->cbStoreInterval->isHidden());
    EXPECT_TRUE(dialog->label_3->isHidden());
    EXPECT_TRUE(dialog->label_4->isHidden());

    // Ranges.
    const struct
    {
        // Expected bounds per spin box; they are what clamps stored values, e.g. a sequence
        // interval of 1 is shown and written as 3, and 500 as 99.
        QSpinBox* box;
        int min, max;
    } ranges[] = {{dialog->sbSeqInterval, 3, 99},    {dialog->sbMaxStatusViewCount, 1000, 10000},
                  {dialog->sbAudioShutDown, 1, 256}, {dialog->sbReconnectInterval, 3, 99},
                  {dialog->sbNotifyDuration, 3, 99}, {dialog->spinInterval, 1, 999}};
    for (const auto& r : ranges) {
        // The object name identifies the failing box, since the loop runs over six.
        EXPECT_EQ(r.box->minimum(), r.min) << r.box->objectName().toStdString();
        EXPECT_EQ(r.box->maximum(), r.max) << r.box->objectName().toStdString();
    }
    // With keyboard tracking off, the spin box emits valueChanged only when editing ends, not on
    // each keystroke.
    EXPECT_FALSE(dialog->sbSeqInterval->keyboardTracking());

    // Exclusive groups.
    EXPECT_TRUE(dialog->gr_fontColor->exclusive());
    // Six buttons share one exclusive group; the round trip stores 1, 2, 4, 8, 16 and 32, one
    // value per button.
    EXPECT_EQ(dialog->gr_fontColor->buttons().size(), 6);
    EXPECT_TRUE(dialog->gr_connectionMode->exclusive());
    EXPECT_EQ(dialog->gr_connectionMode->buttons().size(), 2);
}

// Walks nextTabStop from widget to widget to confirm the keyboard order on the first pages, the
// notification widgets, the account tab and the two buttons.
TEST_F(DlgConfiguration, FocusChainFollowsTheForm)
{
    auto dialog = open();
    // Consecutive widgets of the first pages in focus order; the chain stops at rbFontColorWhite.
    const QList<QWidget*> chain = {
        dialog->leExportPath,     dialog->pbExportPath,    dialog->rbLayoutBasic,
        dialog->rbLayoutAdvanced, dialog->cbOSDCamNum,     dialog->cbOSDCamName,
        dialog->cbOSDSiteName,    dialog->cbOSDEvent,      dialog->cbOSDDateTime,
        dialog->cbTxSpeed,        dialog->rbUseDX,         dialog->rbUseGDI,
        dialog->cbScreenSaverOn,  dialog->rbFontColorWhite};
    // Checks each neighbouring pair and streams the index, so a break in the chain is located.
    for (int i = 0; i + 1 < chain.size(); ++i)
        EXPECT_EQ(nextTabStop(chain[i]), chain[i + 1]) << i;
    // The notification widgets in order, ending at chkReport on the report tab.
    const QList<QWidget*> tail = {dialog->cbNotifyBuzzer, dialog->cbUseNotifyPopup,
                                  dialog->sbNotifyDuration, dialog->chkReport};
    for (int i = 0; i + 1 < tail.size(); ++i)
        EXPECT_EQ(nextTabStop(tail[i]), tail[i + 1]) << i;
    // The site tree leads into the first Use box of the account tab, found by object name.
    EXPECT_EQ(nextTabStop(dialog->treeSite), dialog->findChild<QWidget*>("chkUser0"));
    // The account tab: the Use boxes, the names, the rights column by column, the buttons.
    const char* const account[][2] = {{"chkUser0", "chkUser1"},     {"chkUser7", "edtUser0"},
                                      {"edtUser7", "chkPer0_0"},    {"chkPer0_0", "chkPer1_0"},
                                      {"chkPer7_0", "chkPer0_1"},   {"chkPer7_9", "tbUser0_PW"},
                                      {"tbUser7_PW", "tbUser0_DEL"}};
    // Each pair is a widget and the one after it: Use boxes chkUser0 to 7, then name edits
    // edtUser0 to 7, then rights going down a column first (chkPer0_0 to chkPer1_0, and chkPer7_0
    // to chkPer0_1), then from chkPer7_9 to the password buttons and on to the delete buttons.
    for (const auto& pair : account)
        EXPECT_EQ(nextTabStop(dialog->findChild<QWidget*>(pair[0])),
                  dialog->findChild<QWidget*>(pair[1]))
            << pair[0];
    // After Cancel the focus wraps back to the tab widget.
    EXPECT_EQ(nextTabStop(dialog->okButton), dialog->cancelButton);
    EXPECT_EQ(nextTabStop(dialog->cancelButton), dialog->twConfig);
}

// One value: how a test stores it in the configuration and reads it back.
struct Field
{
    // Used only to label the SCOPED_TRACE output; nothing is looked up by it.
    const char* key;
    // Stores a QVariant into the member, converted to the member's own type.
    std::function<void(CConfiguration&, const QVariant&)> set;
    // Reads the member back as a QVariant for comparison with the expected value.
    std::function<QVariant(const CConfiguration&)> get;
};

// Builds a Field for one CConfiguration member: the setter converts the QVariant with value<T>(),
// where std::decay_t strips reference and const from the member's type, and the getter wraps the
// member with QVariant::fromValue; array elements such as userNames[1] work the same way.
#define FIELD(key, member)                                                                         \
    Field                                                                                          \
    {                                                                                              \
        key,                                                                                       \
            [](CConfiguration& c, const QVariant& v) {                                             \
                c.member = v.value<std::decay_t<decltype(c.member)>>();                            \
            },                                                                                     \
            [](const CConfiguration& c) { return QVariant::fromValue(c.member); }                  \
    }

// Every value the dialog edits, each opened with a value and written back after the
// configuration was changed behind the dialog's back: what OK writes is what the form showed.
TEST_F(DlgConfiguration, EveryValueRoundTrips)
{
    // Each member with the values it must carry through the form unchanged, including empty
    // strings, both ends of spin box ranges and combined OSD bits.
    const struct
    {
        Field field;
        QVariantList values;
    } cases[] = {
        {FIELD("CAPTUREPATH", capturePath), {"/srv/exports", "/tmp/a b"}},
        {FIELD("LAYOUT", layout), {0, 1}},
        {FIELD("BSL", backgroundStreamingLimit), {true, false}},
        {FIELD("AUTO_LOGIN", autoLogin), {true, false}},
        {FIELD("AUTOCONNECTION", autoConnection), {true, false}},
        {FIELD("ZUX2LOGGING", logToFile), {true, false}},
        {FIELD("OSD", osd), {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x15, 0x1F}},
        {FIELD("FONTCOLOR", fontColor), {1, 2, 4, 8, 16, 32}},
        {FIELD("SEQUENCE_INTERVAL", sequenceInterval), {3, 42, 99}},
        {FIELD("USEDX", useDirect2D), {true, false}},
        {FIELD("SCREENSAVERON", screenSaver), {true, false}},
        {FIELD("STRETCH", aspectMode), {0, 1, 2, 3}},
        {FIELD("REFRESH_CAMINFO", refreshCamInfo), {true, false}},
        {FIELD("REFRESH_STATUS", refreshStatus), {true, false}},
        {FIELD("REFRESH_SYSTEM", refreshSystem), {true, false}},
        {FIELD("REFRESH_LIVEEVENT", refreshLiveEvent), {true, false}},
        {FIELD("STREAMNUM", streamNumber), {0, 1, 2}},
        {FIELD("STATUSEVENTVIEWMAX", statusEventViewMax), {1000, 5555, 10000}},
        {FIELD("ENABLEAUTOSHUTDOWN", autoShutdown), {true, false}},
        {FIELD("AUTOSHUTDOWNMIN", autoShutdownMinutes), {1, 60, 256}},
        {FIELD("ENABLE_RECONNECT", reconnect), {true, false}},
        {FIELD("RECONNECT_INTERVAL", reconnectInterval), {3, 17, 99}},
        {FIELD("MULTISITES", multiSites), {true, false}},
        {FIELD("USENOTIFICATION", useNotification), {true, false}},
        {FIELD("alarm buzzer", alarmBuzzer), {true, false}},
        {FIELD("alarm popup", alarmPopup), {true, false}},
        {FIELD("alarm duration", alarmPopupSeconds), {3, 45, 99}},
        {FIELD("EVENTSTOREPERIODE", eventStorePeriod), {1, 3, 10}},
        {FIELD("REPORT_SENDMAIL", reportSendMail), {true, false}},
        {FIELD("REPORT_INTERVAL", reportInterval), {1, 60, 999}},
        {FIELD("REPORT_INFORMATION", reportInformation), {true, false}},
        {FIELD("REPORT_SYSTEM", reportSystem), {true, false}},
        {FIELD("REPORT_SERVER", mailServer), {"mail.example.com", ""}},
        {FIELD("REPORT_PORT", mailPort), {0, 25, 587, 65535}},
        {FIELD("REPORT_GMAIL", mailPublicProvider), {true, false}},
        {FIELD("REPORT_USERID", mailUser), {"reporter@example.com", ""}},
        {FIELD("REPORT_USERPW", mailPassword), {"pw with spaces ", "x"}},
        {FIELD("REPORT_AUTHEN", mailAuthentication), {0, 1}},
        {FIELD("REPORT_SSL", mailTls), {true, false}},
        {FIELD("REPORT_TONAME", mailToName), {"ops", ""}},
        {FIELD("REPORT_TOADD", mailToAddress), {"example.com", ""}},
        {FIELD("USER1", userNames[1]), {"guest", " spaced "}},
        {FIELD("USER7", userNames[7]), {"night shift", ""}},
        {FIELD("USER_PERM0", userRights[0]), {1023, 0x80}},
        {FIELD("USER_PERM4", userRights[4]), {0, 0x155, 1023}},
        {FIELD("USE_USER", useUser), {0x01, 0xFF, 0x81}},
    };
    // Each value of each case runs on its own configuration and dialog.
    for (const auto& c : cases) {
        for (const QVariant& value : c.values) {
            SCOPED_TRACE(std::string(c.field.key) + " = " + value.toString().toStdString());
            // A fresh default configuration, so no earlier case leaks into this one.
            config = CConfiguration();
            config.currentUser = 0;
            // Every case starts with user 0 current and named admin.
            config.userNames[0] = "admin";
            c.field.set(config, value);
            // Opened after the value is stored, so the form shows it.
            auto dialog = open();
            // Another value behind the dialog's back: OK must write the form's.
            const QVariant other = value.type() == QVariant::Bool ? QVariant(!value.toBool())
                                   : value.type() == QVariant::Int
                                       ? QVariant(value.toInt() == 2 ? 4 : 2)
                                       : QVariant("changed");
            // other always differs from value: a bool is negated, an int becomes 4 if value is 2
            // and 2 otherwise (42 gives 2, 2 gives 4), and a string becomes "changed"; storing it
            // proves OK does not just leave config as it was.
            c.field.set(config, other);
            // Calling accept() directly, without a click, still sets the result and writes the
            // form.
            dialog->accept();
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            // What ends up stored is the value the form showed, not other.
            EXPECT_EQ(c.field.get(config), value);
        }
    }
}

// Stored values the form cannot show as they are.
TEST_F(DlgConfiguration, ValuesOutsideTheFormAreNormalisedByOk)
{
    // stored goes into config before opening; written is what OK leaves there.
    const struct
    {
        Field field;
        QVariant stored;
        QVariant written;
    } cases[] = {
        {FIELD("FONTCOLOR", fontColor), 7, 7}, // no button: the value stays
        {FIELD("FONTCOLOR", fontColor), 0, 0},
        {FIELD("OSD", osd), 0x3F, 0x1F}, // bits above the five boxes go
        {FIELD("OSD", osd), 0x120, 0x00},
        {FIELD("SEQUENCE_INTERVAL", sequenceInterval), 1, 3},
        {FIELD("SEQUENCE_INTERVAL", sequenceInterval), 500, 99},
        {FIELD("AUTOSHUTDOWNMIN", autoShutdownMinutes), 300, 256},
        {FIELD("AUTOSHUTDOWNMIN", autoShutdownMinutes), 0, 1},
        {FIELD("RECONNECT_INTERVAL", reconnectInterval), 1, 3},
        {FIELD("STATUSEVENTVIEWMAX", statusEventViewMax), 50, 1000},
        {FIELD("alarm duration", alarmPopupSeconds), 100, 99},
        {FIELD("STRETCH", aspectMode), 5, -1},
        {FIELD("STRETCH", aspectMode), -3, -1},
        {FIELD("STREAMNUM", streamNumber), 3, -1},
        {FIELD("EVENTSTOREPERIODE", eventStorePeriod), 12, 0},
        {FIELD("EVENTSTOREPERIODE", eventStorePeriod), 0, 0},
        {FIELD("SHOWSPEEDTX", showSpeedTx), true, false},
        {FIELD("REPORT_INTERVAL", reportInterval), 0, 1},
        {FIELD("REPORT_INTERVAL", reportInterval), 1440, 999},
        {FIELD("REPORT_AUTHEN", mailAuthentication), 2, -1},
        {FIELD("USE_USER", useUser), 0x06, 0x07},
        {FIELD("USE_USER", useUser), 0x100, 0x01},
        {FIELD("USER_PERM3", userRights[3]), 0x7FF, 0x3FF},
        {FIELD("USER_PERM3", userRights[3]), 0x400, 0},
    };
    // Each case on a fresh configuration; only user 0's name is set here.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field.key) + " = " + c.stored.toString().toStdString());
        config = CConfiguration();
        config.userNames[0] = "admin";
        c.field.set(config, c.stored);
        auto dialog = open();
        // OK without touching the form: any change comes from loading into widgets and writing
        // back. OSD 0x3F keeps its five low bits, 0x1F; useUser 0x06 becomes 0x07 and 0x100
        // becomes 0x01, so bit 0 ends up set and bits above the eighth user go; rights 0x7FF
        // become 0x3FF, one bit per ten boxes; a stretch of 5 gives -1 from a combo with nothing
        // selected.
        dialog->accept();
        EXPECT_EQ(c.field.get(config), c.written);
    }
}

// Checks what the widgets show for values outside the form, before any write.
TEST_F(DlgConfiguration, WidgetsShowTheStoredValues)
{
    config.fontColor = 7;
    // 0x3F & ~0x04 is 0x3B, bits 0x01, 0x02, 0x08, 0x10 and 0x20: of the five OSD boxes only the
    // third, cbOSDSiteName, is off, and 0x20 has no box.
    config.osd = 0x3F & ~0x04;
    config.sequenceInterval = 1;
    config.autoShutdownMinutes = 300;
    config.aspectMode = 5;
    config.streamNumber = 3;
    config.eventStorePeriod = 12;
    config.showSpeedTx = true;
    // 1023 is 0x3FF, one bit for each of the ten chkPer2_ boxes.
    config.userRights[2] = 1023;
    // 0x05 sets bits 0 and 2, so chkUser2 is checked and chkUser1 is not.
    config.useUser = 0x05;
    // A layout of 2, outside the round trip's 0 and 1, still checks the Advanced button.
    config.layout = 2;
    auto dialog = open();
    // With fontColor 7 no button is checked, which is why OK leaves 7 unchanged.
    EXPECT_EQ(dialog->gr_fontColor->checkedButton(), nullptr);
    EXPECT_TRUE(dialog->cbOSDCamNum->isChecked());
    EXPECT_TRUE(dialog->cbOSDCamName->isChecked());
    EXPECT_FALSE(dialog->cbOSDSiteName->isChecked());
    EXPECT_TRUE(dialog->cbOSDEvent->isChecked());
    EXPECT_TRUE(dialog->cbOSDDateTime->isChecked());
    EXPECT_EQ(dialog->sbSeqInterval->value(), 3);
    EXPECT_EQ(dialog->sbAudioShutDown->value(), 256);
    // Stored indices the combos do not list leave them with no selection, index -1.
    EXPECT_EQ(dialog->cbStretch->currentIndex(), -1);
    EXPECT_EQ(dialog->cbStreamNum->currentIndex(), -1);
    EXPECT_EQ(dialog->cbStoreInterval->currentIndex(), -1);
    // cbTxSpeed stays unchecked even though showSpeedTx is true.
    EXPECT_FALSE(dialog->cbTxSpeed->isChecked());
    EXPECT_TRUE(dialog->rbLayoutAdvanced->isChecked());
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(dialog->findChild<QCheckBox*>(QString("chkPer2_%1").arg(i))->isChecked()) << i;
    EXPECT_TRUE(dialog->findChild<QCheckBox*>("chkUser2")->isChecked());
    EXPECT_FALSE(dialog->findChild<QCheckBox*>("chkUser1")->isChecked());
}

// The same edits are made twice; only the OK pass may change config, while the Cancel pass must
// leave every default in place.
TEST_F(DlgConfiguration, ChangedWidgetsReachTheConfigurationOnlyThroughOk)
{
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        config = CConfiguration();
        config.userNames[0] = "admin";
        // Set so that Cancel's expected 1 differs from the 16 that the Blue button gives.
        config.fontColor = 1;
        auto dialog = open();
        dialog->rbFontColorBlue->setChecked(true);
        dialog->sbSeqInterval->setValue(12);
        dialog->rbMultiSite->setChecked(true);
        // The OSD default is 31 (0x1F); clearing cbOSDEvent removes 0x08 and leaves 0x17.
        dialog->cbOSDEvent->setChecked(false);
        dialog->cbStretch->setCurrentIndex(3);
        // Leading spaces are kept: the name is written exactly as typed.
        dialog->findChild<QLineEdit*>("edtUser5")->setText("  visitor");
        dialog->findChild<QCheckBox*>("chkUser5")->setChecked(true);
        // chkPer5_7 and chkPer5_0 are bits 7 and 0 of user 5's rights: 0x80 | 0x01 = 0x81.
        dialog->findChild<QCheckBox*>("chkPer5_7")->setChecked(true);
        dialog->findChild<QCheckBox*>("chkPer5_0")->setChecked(true);
        dialog->edtServer->setText("smtp.example.com");
        // Clicking the buttons takes the same path a user takes, unlike calling accept().
        if (ok)
            dialog->okButton->click();
        else
            dialog->cancelButton->click();
        EXPECT_EQ(dialog->result(), ok ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(config.fontColor, ok ? 16 : 1);
        // 10 and 1 are a fresh CConfiguration's defaults, left in place by Cancel.
        EXPECT_EQ(config.sequenceInterval, ok ? 12 : 10);
        EXPECT_EQ(config.multiSites, ok);
        EXPECT_EQ(config.osd, ok ? 0x17 : 31);
        EXPECT_EQ(config.aspectMode, ok ? 3 : 1);
        EXPECT_EQ(config.userNames[5], ok ? "  visitor" : "");
        EXPECT_EQ(config.userRights[5], ok ? 0x81 : 0);
        // chkUser5 adds bit 5 (0x20) to the default 0x01, giving 0x21.
        EXPECT_EQ(config.useUser, ok ? 0x21 : 0x01);
        EXPECT_EQ(config.mailServer, ok ? "smtp.example.com" : "");
    }
}

// The switch only enables or disables five widgets; their values load while disabled, stay
// unchanged and are written on OK whatever the switch holds.
TEST_F(DlgConfiguration, NotificationSwitchEnablesItsWidgetsWhichKeepTheirValues)
{
    config.useNotification = false;
    config.alarmBuzzer = true;
    config.alarmPopup = true;
    config.alarmPopupSeconds = 17;
    auto dialog = open();
    // The two settings, the duration and its two labels follow the switch together.
    QWidget* const five[] = {dialog->cbNotifyBuzzer, dialog->cbUseNotifyPopup,
                             dialog->sbNotifyDuration, dialog->label_29, dialog->label_30};
    EXPECT_FALSE(dialog->cbUseNotification->isChecked());
    for (QWidget* w : five)
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(dialog->cbNotifyBuzzer->isChecked());
    EXPECT_TRUE(dialog->cbUseNotifyPopup->isChecked());
    EXPECT_EQ(dialog->sbNotifyDuration->value(), 17);

    // Toggling the box alone, with no OK, enables and then disables all five.
    dialog->cbUseNotification->setChecked(true);
    for (QWidget* w : five)
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    dialog->cbUseNotification->setChecked(false);
    for (QWidget* w : five)
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();

    // Changed behind the dialog: OK must still write the 17 and the two checked boxes the form
    // showed.
    config.alarmBuzzer = false;
    config.alarmPopup = false;
    config.alarmPopupSeconds = 3;
    dialog->accept();
    EXPECT_FALSE(config.useNotification);
    EXPECT_TRUE(config.alarmBuzzer);
    EXPECT_TRUE(config.alarmPopup);
    EXPECT_EQ(config.alarmPopupSeconds, 17);

    // A second dialog opened with the switch on starts with its widgets enabled.
    config.useNotification = true;
    auto enabled = open();
    EXPECT_TRUE(enabled->cbUseNotification->isChecked());
    for (QWidget* w :
         {static_cast<QWidget*>(enabled->cbNotifyBuzzer), static_cast<QWidget*>(enabled->label_30)})
        EXPECT_TRUE(w->isEnabled());
}

// The chooser opens at the stored folder each time and puts the chosen folder into the read-only
// field; a cancel, or a dialog closed with reject(), leaves config's path as it was.
TEST_F(DlgConfiguration, ExportFolderChooserStartsAtTheStoredFolder)
{
    // Both folders must exist for the chooser to open in one and accept the other.
    QDir(home.path()).mkpath("stored");
    QDir(home.path()).mkpath("chosen");
    const QString stored = home.path() + "/stored";
    const QString chosen = home.path() + "/chosen";
    config.capturePath = stored;
    auto dialog = open();
    EXPECT_EQ(dialog->leExportPath->text(), stored);
    EXPECT_TRUE(dialog->leExportPath->isReadOnly());

    // Each chooser's starting folder, passed through absolutePath so the paths compare in one
    // form.
    QStringList startedAt;
    for (int round = 0; round < 2; ++round) {
        // Answers the modal QFileDialog once it appears: checks its title and directory-only mode,
        // then moves it to chosen and accepts it.
        CModalDialogAnswer<QFileDialog> answer([&](QFileDialog* chooser) {
            startedAt << QDir(chooser->directory()).absolutePath();
            EXPECT_EQ(chooser->windowTitle(), "Path");
            EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
            EXPECT_TRUE(chooser->testOption(QFileDialog::ShowDirsOnly));
            chooser->setDirectory(chosen);
            QMetaObject::invokeMethod(chooser, "accept");
        });
        dialog->pbExportPath->click();
        // answered proves that a chooser really opened on the click.
        EXPECT_TRUE(answer.answered);
        EXPECT_EQ(QDir(dialog->leExportPath->text()).absolutePath(), QDir(chosen).absolutePath());
    }
    // The second chooser starts at the stored folder again, not at the one just chosen.
    EXPECT_EQ(startedAt, QStringList({QDir(stored).absolutePath(), QDir(stored).absolutePath()}));

    // A cancelled chooser changes nothing.
    dialog->leExportPath->setText(stored);
    // A rejected chooser must leave the field's text as it was.
    CModalDialogAnswer<QFileDialog> cancel([](QFileDialog* chooser) { chooser->reject(); });
    dialog->pbExportPath->click();
    EXPECT_TRUE(cancel.answered);
    EXPECT_EQ(dialog->leExportPath->text(), stored);
    // The field now differs from config, and reject() must not write it.
    dialog->leExportPath->setText(chosen);

    dialog->reject();
    EXPECT_EQ(config.capturePath, stored);
}

// Dragging from the dialog's margin with the right button moves the frameless window by the
// mouse's travel and stops once the button is released.
TEST_F(DlgConfiguration, DraggingMovesTheWindow)
{
    auto dialog = open();
    dialog->move(100, 100);
    dialog->show();
    const QPoint grip(2, 2); // the dialog's own margin, not a child widget
    // The press must land on the dialog itself and not on a child widget.
    ASSERT_EQ(dialog->childAt(grip), nullptr);
    const QPoint start = dialog->mapToGlobal(grip);
    // The right button is both the button pressed and the one held.
    QMouseEvent press(QEvent::MouseButtonPress, grip, start, Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &press);
    QMouseEvent move(QEvent::MouseMove, grip + QPoint(30, 20), start + QPoint(30, 20), Qt::NoButton,
                     Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &move);
    // The window moves by the mouse's travel: (100,100) plus (30,20) gives (130,120).
    EXPECT_EQ(dialog->pos(), QPoint(130, 120));
    QMouseEvent release(QEvent::MouseButtonRelease, grip, start + QPoint(30, 20), Qt::RightButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &release);
    // After release, a move of (80,80) from the start with no button held must leave the window
    // where it is.
    QMouseEvent after(QEvent::MouseMove, grip, start + QPoint(80, 80), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &after);
    EXPECT_EQ(dialog->pos(), QPoint(130, 120));
}

} // namespace
