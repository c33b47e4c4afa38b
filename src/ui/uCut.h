#pragma once

#include <QWidget>

#include "platform/widgets/picture.h"

// The separator between two neighbouring station panels.
class TFraCUT final : public QWidget {
    Q_OBJECT

public:
    explicit TFraCUT(QWidget* parent = nullptr);

    plat::widgets::Picture* img1;

protected:
    void resizeEvent(QResizeEvent* event) override;
};
