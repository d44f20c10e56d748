#include "mainwindow/AlarmSound.h"

#include <QSoundEffect>
#include <QUrl>

namespace {

class CAlarmSound : public IAlarmSound
{
public:
    explicit CAlarmSound(const QString& path)
    {
        const QUrl url = path.startsWith(QLatin1Char(':')) ? QUrl(QStringLiteral("qrc") + path)
                                                           : QUrl::fromLocalFile(path);
        effect.setSource(url);
    }
    // Without a device the effect reports an error status and plays nothing; no harm done.
    void play() override { effect.play(); }
    void stop() override { effect.stop(); }

private:
    QSoundEffect effect;
};

} // namespace

std::unique_ptr<IAlarmSound> makeAlarmSound(const QString& path)
{
    return std::make_unique<CAlarmSound>(path);
}
