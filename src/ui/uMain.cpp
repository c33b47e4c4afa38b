#include "ui/uMain.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/widgets/fonts.h"

TFmMain* FmMain = nullptr;

TFmMain::TFmMain(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FmMain"));
    setWindowTitle(QStringLiteral("Dovrel终端"));
    setWindowState(Qt::WindowFullScreen);
    auto* caption = new QLabel(QStringLiteral("Dovrel终端"), this);
    caption->setObjectName(QStringLiteral("pnl1"));
    caption->setAlignment(Qt::AlignCenter);
    caption->setFont(plat::widgets::appFont(25));
    caption->setFixedHeight(80);
    caption->setStyleSheet(QStringLiteral("background:#1C72C9;color:white;"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(caption);
    layout->addStretch();
}

TFmMain::~TFmMain() {
    FmMain = nullptr;
}
