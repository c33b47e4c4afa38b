#include "ui/uMain.h"

#include "ui/uCut.h"
#include "ui/uGroup.h"

TFmMain* FmMain = nullptr;

void TDeferredDelete::operator()(QWidget* w) const {
    w->hide();
    w->deleteLater();
}

TFmMain::TFmMain(QWidget* parent) : QWidget(parent) {}
TFmMain::~TFmMain() {
    FmMain = nullptr;
}
bool TFmMain::GetDeviceFromHttp() {
    return false;
}
bool TFmMain::addGroup(const QString&, const QString&, const std::string&) {
    return true;
}
void TFmMain::RangGroup() {}
void TFmMain::UdateShow() {}
QWidget* TFmMain::createPanel() {
    return nullptr;
}
void TFmMain::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
}
void TFmMain::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
}
