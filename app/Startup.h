#pragma once

#include <QStringList>

class QSettings;

// Decisions main makes before the main window exists.
namespace Startup {

// "ZUX2LOGGING" (default true) from the start-up settings file: the per-user settings file of
// the name that slot 0 of g_Configuration holds before any settings are loaded ("admin").
bool loggingEnabled();

// The slot that "LAST_USER" names (Base64 of its decimal number); 0 when it is absent, not a
// number or out of range.
int lastUserSlot(QSettings& accounts);

// Automatic login is honoured only when it is set, the first account exists, and the last user's
// slot is enabled and has a name that is a plain folder name; otherwise the dialog is shown.
bool autoLoginAllowed(QSettings& accounts);

// Installs the log-file message handler when loggingEnabled() says so; before the application
// object exists.
void installLogging();

// The steps between the application object and the main window: arms crash reports in the dump
// folder, fills the login dialog from the account store and shows it (styled with the second
// piece of the style sheet) unless automatic login is allowed. True when the main window may be
// built; false when the operator closed the dialog without logging in.
bool login(const QStringList& style);

} // namespace Startup
