#include "app/Startup.h"
#include "app/StyleSheet.h"
#include "mainwindow/Kelvo.h"
#include "platform/Allocator.h"

#include <QApplication>

#include <memory>

// The runtime's invalid-argument handler has no counterpart in the C++ library used here; debug
// builds check library preconditions with _GLIBCXX_ASSERTIONS instead.

int main(int argc, char* argv[])
{
    Allocator::useFixedMapThreshold();
    Startup::installLogging();

    QApplication::setDesktopSettingsAware(false);
    QApplication app(argc, argv);

    const QStringList style = StyleSheet::split(StyleSheet::readFile());
    if (!Startup::login(style))
        return 0;

    auto mainWindow = std::make_unique<Kelvo>();
    mainWindow->setStyleSheet(StyleSheet::piece(style, 0));
    mainWindow->show();
    const int result = app.exec();

    mainWindow.reset();
    return result;
}
