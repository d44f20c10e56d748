/*
 * showMessageBox makes a KelvoMsgBox and sets its buttons and modality by type. prepare then gives
 * every box its title, informative text, frameless flag, style sheet and minimum width.
 */
#include "app/MessageBox.h"

#include "app/AppLimits.h"
#include "app/KelvoMsgBox.h"
#include "app/StyleSheet.h"

#include <QGridLayout>
#include <QSpacerItem>

#include <memory>

namespace {

void prepare(KelvoMsgBox* box, const QString& title, const QString& text)
{
    box->setWindowTitle(title);
    box->setInformativeText(text);
    // setWindowFlags replaces every flag set before, so the box keeps only the frameless hint.
    box->setWindowFlags(Qt::FramelessWindowHint);
    box->setStyleSheet(StyleSheet::filePiece(0));
    // The informative text rebuilds the layout, so the width spacer goes in after it.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        // A spacer of the minimum width, spanning every column in a new last row, keeps the box
        // from being narrower than that.
        grid->addItem(new QSpacerItem(AppLimits::kMessageBoxMinWidth, 0, QSizePolicy::Minimum,
                                      QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

} // namespace

int showMessageBox(int type, const QString& title, const QString& text)
{
    switch (type) {
    case 1: {
        // The box lives only for this call: exec blocks until it closes, then the unique_ptr
        // deletes it.
        auto box = std::make_unique<KelvoMsgBox>();
        box->setWindowModality(Qt::ApplicationModal);
        box->setStandardButtons(QMessageBox::Ok);
        prepare(box.get(), title, text);
        return box->exec();
    }
    case 2: {
        auto box = std::make_unique<KelvoMsgBox>();
        box->setStandardButtons(QMessageBox::Ok | QMessageBox::No);
        box->setDefaultButton(QMessageBox::Ok);
        prepare(box.get(), title, text);
        return box->exec();
    }
    case -1: {
        // Allocated with new because the box outlives the call; WA_DeleteOnClose frees it once it
        // is closed.
        auto* box = new KelvoMsgBox;
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        prepare(box, title, text);
        box->show();
        return 0;
    }
    default:
        return 0;
    }
}
