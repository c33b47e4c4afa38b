// A message box shows its text as it stands: a server's message is never read as markup.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>

#include "platform/widgets/message_box.h"

namespace {

TEST(MessageBox, TextIsPlain) {
    ::unsetenv("DOVREL_MESSAGE_LOG");
    const QString text = QStringLiteral("获取品项失败: <img src=\"/dev/zero\"><b>x</b>&lt;y&gt;");
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), text);
        box->accept();
    });
    plat::widgets::showMessage(text, QStringLiteral("t"), plat::widgets::MessageIcon::None, false);
    EXPECT_TRUE(seen);
}

}  // namespace
