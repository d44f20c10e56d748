#include "mainwindow/KelvoDialogs.h"

#include "app/Version.h"
#include "dialogs/sites/DlgAddFavorite.h"
#include "dialogs/sites/DlgEmap.h"
#include "dialogs/sites/DlgSite.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

KelvoDialogs KelvoDialogs::standard()
{
    KelvoDialogs d;
    d.site = [](CDBManager* db, QWidget* parent, Qt::WindowFlags flags) {
        return std::unique_ptr<QDialog>(new CDlgSite(db, parent, flags));
    };
    d.favorite = [](CDBManager* db, QWidget* parent, Qt::WindowFlags flags) {
        return std::unique_ptr<QDialog>(new CDlgAddFavorite(db, parent, flags));
    };
    d.emap = [](QWidget* parent, Qt::WindowFlags flags) {
        return std::unique_ptr<QWidget>(new CDlgEmap(parent, flags));
    };
    d.configuration = [](CConfiguration* config, QWidget* parent, Qt::WindowFlags flags) {
        return std::unique_ptr<QDialog>(new CDlgConfiguration(config, parent, flags));
    };
    d.about = [](QWidget* parent, Qt::WindowFlags flags) {
        return std::unique_ptr<QDialog>(new CDlgAbout(parent, flags));
    };
    d.download = [](int siteId, QWidget* parent, Qt::WindowFlags flags) {
        return std::unique_ptr<QDialog>(new CDlgDownload(siteId, parent, flags));
    };
    return d;
}

CKelvoPlainDialog::CKelvoPlainDialog(const QString& title, const QString& text, bool cancel,
                                     QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* buttons = new QDialogButtonBox(
        cancel ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel : QDialogButtonBox::Close, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Accepting writes nothing: every option keeps its value.
CDlgConfiguration::CDlgConfiguration(CConfiguration*, QWidget* parent, Qt::WindowFlags flags)
    : CKelvoPlainDialog(tr("Configuration"), tr("The options cannot be edited in this version."),
                        true, parent, flags)
{
}

CDlgAbout::CDlgAbout(QWidget* parent, Qt::WindowFlags flags)
    : CKelvoPlainDialog(tr("About"), tr("Zux2 %1").arg(QLatin1String(AppVersion::kText)), false,
                        parent, flags)
{
}

CDlgDownload::CDlgDownload(int, QWidget* parent, Qt::WindowFlags flags)
    : CKelvoPlainDialog(tr("Download"), tr("Recordings cannot be downloaded in this version."),
                        false, parent, flags)
{
}
