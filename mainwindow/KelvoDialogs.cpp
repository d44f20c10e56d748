/*
 * Builds the program's own dialog factory. Each KelvoDialogs entry is a lambda that makes the
 * concrete dialog from the caller's arguments and hands it back as a unique_ptr, so the caller
 * owns and ends it. A test can replace any entry without touching the window's code.
 */
#include "mainwindow/KelvoDialogs.h"

#include "dialogs/config/DlgAbout.h"
#include "dialogs/config/DlgConfiguration.h"
#include "dialogs/config/DlgDownload.h"
#include "dialogs/sites/DlgAddFavorite.h"
#include "dialogs/sites/DlgEmap.h"
#include "dialogs/sites/DlgSite.h"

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
    // The about box sets its own frameless flags.
    d.about = [](QWidget* parent, Qt::WindowFlags) {
        return std::unique_ptr<QDialog>(new CDlgAbout(parent));
    };
    // The site id goes to the dialog unchecked; an id with no site row is not caught here.
    d.download = [](int siteId, QWidget* parent, Qt::WindowFlags flags) {
        return std::unique_ptr<QDialog>(new CDlgDownload(siteId, parent, flags));
    };
    return d;
}
