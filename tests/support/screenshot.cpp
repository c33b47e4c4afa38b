/*
 * Renders a widget into a PNG file, creating the target directory first because saving does not
 * create it.
 */
#include "support/screenshot.h"

#include <QDir>
#include <QPixmap>

namespace test {

QString saveScreenshot(QWidget& widget, const QString& name) {
    const QString dir = QStringLiteral(DOVREL_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    widget.grab().save(path);
    return path;
}

}  // namespace test
