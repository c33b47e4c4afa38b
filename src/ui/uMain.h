#pragma once

#include <QWidget>

// The main screen: the device board.
class TFmMain final : public QWidget {
    Q_OBJECT

public:
    explicit TFmMain(QWidget* parent = nullptr);
    ~TFmMain() override;
};

// The main screen once the application loop has created it.
extern TFmMain* FmMain;
