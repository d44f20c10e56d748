// The group dialog: its name checks against the caller's groups, the notice box, dragging.
#include "app/ModalBoxes.h"

#include "app/storage/DBManager.h"
#include "app/storage/DBRecords.h"
#include "dialogs/sites/DlgAddGroup.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Drives CDlgAddGroup through its public widgets and events. Each test first builds a heap list of
// GROUP_DB_ITEM records through GroupList, then gives the dialog a pointer to that list. It then
// sets text or sends events and checks what follows. The name checks click OK while a CModalAnswer
// is in scope, which records the text, title, parent, width and modality of each notice box shown.
// In every test the GroupList is declared before the dialog, so the records outlive it.
const char* const kEmpty = "The Group name field is empty.";
const char* const kExists = "The group name already exists.";

// Allocates one record per name, in the given order, and copies the name into the record's name
// field with copyDBText. An empty vector yields an empty list, and the caller owns every record.
QVector<GROUP_DB_ITEM*> makeGroups(const std::vector<const char*>& names)
{
    QVector<GROUP_DB_ITEM*> groups;
    for (const char* name : names) {
        auto* group = new GROUP_DB_ITEM;
        copyDBText(group->name, name);
        groups.append(group);
    }
    return groups;
}

// Owns one test's records. Its destructor hands the whole list to CDBManager::deleteGroupList, so
// no test deletes a record itself.
struct GroupList
{
    explicit GroupList(const std::vector<const char*>& names) : list(makeGroups(names)) {}
    ~GroupList() { CDBManager::deleteGroupList(list); }
    QVector<GROUP_DB_ITEM*> list;
};

TEST(DlgAddGroup, Form)
{
    GroupList groups({});
    CDlgAddGroup dlg(&groups.list);
    EXPECT_EQ(dlg.objectName(), "AddGroupDialog");
    EXPECT_EQ(dlg.windowTitle(), "Add Group");
    EXPECT_EQ(dlg.size(), QSize(400, 54));
    EXPECT_EQ(dlg.windowModality(), Qt::WindowModal);
    EXPECT_TRUE(dlg.leName->text().isEmpty());
    // The widths are checked as lower bounds, so wider buttons still pass.
    EXPECT_GE(dlg.okButton->minimumWidth(), 61);
    EXPECT_GE(dlg.cancelButton->minimumWidth(), 61);
}

TEST(DlgAddGroup, NameChecks)
{
    struct Case
    {
        const char* typed;
        std::vector<const char*> groups;
        QStringList notices;
        bool accepted;
    };
    // An empty field gets the empty notice and stays open. A typed name that matches a stored one
    // after the typed text is trimmed and case is ignored gets the exists notice but is still
    // accepted, as with ' my sites ' against 'My Sites'. Three spaces are accepted with no notice,
    // so the empty check uses the untrimmed text. 'Über' against 'üBER' shows that case folding
    // covers non-ASCII letters.
    const std::vector<Case> cases = {
        {"", {"My Sites"}, {kEmpty}, false},
        {" my sites ", {"My Sites"}, {kExists}, true},
        {"MY SITES", {"Other", "My Sites"}, {kExists}, true},
        {"   ", {"My Sites"}, {}, true},
        {"Yard", {"Yard", "yard"}, {kExists}, true},
        {"Yard", {"Yards", " Yard"}, {}, true}, // stored names are compared untrimmed
        {"Gate", {}, {}, true},
        {"Über", {"üBER"}, {kExists}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("typed '") + c.typed + "'");
        // Each case gets a fresh list and recorder, so notices from one case never show up in the
        // next.
        GroupList groups(c.groups);
        CModalAnswer answer;
        CDlgAddGroup dlg(&groups.list);
        dlg.leName->setText(QString::fromUtf8(c.typed));
        // The dialog is shown before the click, so isVisible then tells whether accept closed it.
        dlg.show();
        dlg.okButton->click();
        EXPECT_EQ(answer.texts, c.notices);
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(dlg.isVisible(), !c.accepted);
    }
}

TEST(DlgAddGroup, NoticeIsAPlainWideBoxWithoutParent)
{
    GroupList groups({"My Sites"});
    CModalAnswer answer;
    QWidget owner;
    CDlgAddGroup dlg(&groups.list, &owner);
    dlg.leName->setText("my sites");
    dlg.okButton->click();
    ASSERT_EQ(answer.texts.size(), 1);
    EXPECT_EQ(answer.titles, QStringList{"Information"});
    // value(0) would give a null default if nothing had been recorded, but the ASSERT above
    // guarantees one entry.
    EXPECT_EQ(answer.parents.value(0), nullptr);
    EXPECT_GE(answer.widths.value(0), 500);
    EXPECT_TRUE(answer.modal.value(0));
}

TEST(DlgAddGroup, LongNamesStopAtTheStoredWidth)
{
    GroupList groups({});
    CDlgAddGroup dlg(&groups.list);
    dlg.show();
    dlg.leName->setFocus();
    // Of 140 one-byte letters typed, only 127 are kept.
    QTest::keyClicks(dlg.leName, QString(140, QChar('g')));
    EXPECT_EQ(dlg.leName->text().size(), 127);
    dlg.leName->clear();
    for (int i = 0; i < 100; ++i) { // two bytes each in UTF-8
        // Each press carries the character 0xe9 as its text with no key code, so the line edit
        // inserts that text.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(0xe9)));
        QApplication::sendEvent(dlg.leName, &press);
    }
    // The limit counts UTF-8 bytes rather than characters. 63 two-byte characters make 126 bytes,
    // and a 64th would reach 128, past the 127 limit, so the last 37 presses are dropped.
    EXPECT_EQ(dlg.leName->text(), QString(63, QChar(0xe9)));
}

TEST(DlgAddGroup, DraggingMovesTheDialog)
{
    GroupList groups({});
    CDlgAddGroup dlg(&groups.list, nullptr, Qt::FramelessWindowHint);
    dlg.move(100, 100);
    const QPoint start = dlg.pos();
    const QPoint grab = start + QPoint(7, 9);
    // Builds the local position from the global point, so the dialog sees a matching pair. The
    // event is delivered synchronously.
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, dlg.mapFromGlobal(at), at, button, held, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &e);
    };
    // A right-button press starts the drag. A move of (40, 25) must shift the dialog by exactly
    // that offset, keeping the grabbed point under the cursor.
    send(QEvent::MouseButtonPress, grab, Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseMove, grab + QPoint(40, 25), Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(dlg.pos(), start + QPoint(40, 25));
    send(QEvent::MouseButtonRelease, grab + QPoint(40, 25), Qt::RightButton, Qt::NoButton);
    // Once the button is released, further moves leave the dialog where it was.
    send(QEvent::MouseMove, grab + QPoint(80, 80), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(dlg.pos(), start + QPoint(40, 25));
}

} // namespace
