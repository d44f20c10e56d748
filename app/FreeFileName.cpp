#include "app/FreeFileName.h"

#include <QFileInfo>

namespace FreeFileName {

QString numbered(const QString& path, int n)
{
    if (n <= 0)
        return path;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QFileInfo name(path.mid(slash + 1));
    const QString suffix = name.suffix().isEmpty() ? QString() : "." + name.suffix();
    return folder + name.completeBaseName() + QLatin1Char('(') + QString::number(n) +
           QLatin1Char(')') + suffix;
}

bool isFree(const QString& path)
{
    const QFileInfo info(path);
    return !info.exists() && !info.isSymLink();
}

QString first(const QString& path, int names,
              const std::function<bool(const QString& candidate)>& usable)
{
    for (int n = 0; n < names; ++n) {
        const QString candidate = numbered(path, n);
        if (usable(candidate))
            return candidate;
    }
    return QString();
}

} // namespace FreeFileName
