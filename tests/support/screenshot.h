#pragma once

#include <QString>
#include <QWidget>

namespace test {

// Saves a picture of the widget as <build>/screenshots/<name>.png and returns the path.
QString saveScreenshot(QWidget& widget, const QString& name);

}  // namespace test
