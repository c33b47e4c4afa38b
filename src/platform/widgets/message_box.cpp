#include "platform/widgets/message_box.h"

#include <QFile>
#include <QMessageBox>
#include <QTextStream>

namespace plat::widgets {

namespace {

const char* iconName(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return "information";
        case MessageIcon::Warning:
            return "warning";
        case MessageIcon::None:
            break;
    }
    return "none";
}

}  // namespace

void showMessage(const QString& text, const QString& caption, MessageIcon icon, bool topMost) {
    const QString log = qEnvironmentVariable("DOVREL_MESSAGE_LOG");
    if (!log.isEmpty()) {
        QFile f(log);
        if (f.open(QIODevice::Append | QIODevice::Text)) {
            QTextStream(&f) << iconName(icon) << '|' << caption << '|' << text << '\n';
        }
        return;
    }
    QMessageBox box;
    box.setObjectName(QStringLiteral("messageBox"));
    box.setWindowTitle(caption);
    // The text may be a server's message: shown as it stands, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    switch (icon) {
        case MessageIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MessageIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case MessageIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    if (topMost) {
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    box.exec();
}

}  // namespace plat::widgets
