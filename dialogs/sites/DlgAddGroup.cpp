/*
 * Builds a dialog that asks for a group name and limits the field to a UTF-8 byte count. On accept
 * it refuses an empty name and compares the name with every listed group, ignoring case. A match
 * shows a notice but does not stop the accept. Notices go through one helper that widens a message
 * box.
 */
#include "dialogs/sites/DlgAddGroup.h"

#include "app/storage/DBRecords.h"
#include "dialogs/sites/SiteDialogLimits.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QValidator>

#include <cstring>

namespace {

// The stored name field holds 127 bytes of UTF-8: longer input is not taken, so nothing typed
// is cut off silently when the group is stored.
class CUtf8LengthValidator : public QValidator
{
public:
    CUtf8LengthValidator(int maxBytes, QObject* parent) : QValidator(parent), m_maxBytes(maxBytes)
    {
    }
    // The whole text's byte count decides, so a keystroke or paste that would pass the limit is
    // refused outright and the text is not cut. Example: with 126 bytes typed, an "é" adds 2 bytes
    // for 128, which is over 127 and refused.
    State validate(QString& input, int&) const override
    {
        return input.toUtf8().size() <= m_maxBytes ? Acceptable : Invalid;
    }

private:
    int m_maxBytes;
};

} // namespace

CDlgAddGroup::CDlgAddGroup(const QVector<GROUP_DB_ITEM*>* groups, QWidget* parent,
                           Qt::WindowFlags flags)
    : QDialog(parent, flags), groups(groups)
{
    setupUi(this);
    leName->setValidator(new CUtf8LengthValidator(SiteDialogLimits::kGroupNameBytes, leName));
}

void CDlgAddGroup::accept()
{
    // The empty test runs on the raw text, so a name made only of blanks passes it.
    if (leName->text().isEmpty()) {
        showNotice(tr("The Group name field is empty."));
        return;
    }
    // Both sides are lower-cased and the typed name is also trimmed, so " Lobby " matches a stored
    // "LOBBY".
    const QString typed = leName->text().trimmed().toLower();
    if (groups) {
        for (const GROUP_DB_ITEM* group : *groups) {
            // strnlen stops at the end of the array, so a stored name that fills the field with no
            // terminator is still read within bounds.
            const auto length = strnlen(group->name, sizeof group->name);
            if (QString::fromUtf8(group->name, int(length)).toLower() == typed) {
                showNotice(tr("The group name already exists."));
                // Only the first match is reported; control then falls through to the accept
                // below.
                break;
            }
        }
    }
    QDialog::accept();
}

void CDlgAddGroup::showNotice(const QString& text)
{
    QMessageBox box;
    box.setWindowTitle(tr("Information"));
    box.setInformativeText(text);
    box.setWindowModality(Qt::ApplicationModal);
    // A spacer on a new row that spans every column keeps the box at least kGroupNoticeMinWidth
    // wide. If the layout is not a grid, nothing takes ownership of the spacer, so it is deleted
    // here.
    auto* spacer = new QSpacerItem(SiteDialogLimits::kGroupNoticeMinWidth, 0, QSizePolicy::Minimum,
                                   QSizePolicy::Expanding);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(spacer, grid->rowCount(), 0, 1, grid->columnCount());
    else
        delete spacer;
    box.exec();
}

void CDlgAddGroup::mousePressEvent(QMouseEvent* e)
{
    m_drag.press(this, e);
}

void CDlgAddGroup::mouseMoveEvent(QMouseEvent* e)
{
    m_drag.move(this, e);
}

void CDlgAddGroup::mouseReleaseEvent(QMouseEvent*)
{
    m_drag.release();
}
