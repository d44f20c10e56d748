#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>

class CConfiguration;
class CDBManager;

// Window flags of the dialogs the main window runs: frameless, with title, menu and close.
inline constexpr Qt::WindowFlags kKelvoDialogFlags = Qt::FramelessWindowHint | Qt::WindowTitleHint |
                                                     Qt::WindowSystemMenuHint |
                                                     Qt::WindowCloseButtonHint;

// The dialogs the main window's commands run, made through one factory so a test can put in
// dialogs that accept, reject or change values. standard() makes the program's own.
struct KelvoDialogs
{
    // The site and group manager and the favorite editor: they write through the given
    // manager, inside the caller's open transaction.
    std::function<std::unique_ptr<QDialog>(CDBManager*, QWidget*, Qt::WindowFlags)> site;
    std::function<std::unique_ptr<QDialog>(CDBManager*, QWidget*, Qt::WindowFlags)> favorite;
    // The e-map window, shown modeless.
    std::function<std::unique_ptr<QWidget>(QWidget*, Qt::WindowFlags)> emap;
    // Accepted means the dialog wrote its values into the configuration object.
    std::function<std::unique_ptr<QDialog>(CConfiguration*, QWidget*, Qt::WindowFlags)>
        configuration;
    std::function<std::unique_ptr<QDialog>(QWidget*, Qt::WindowFlags)> about;
    // The download dialog of one site (its row id), run modally.
    std::function<std::unique_ptr<QDialog>(int siteId, QWidget*, Qt::WindowFlags)> download;

    static KelvoDialogs standard();
};
