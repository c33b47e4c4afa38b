#pragma once

#include <QString>

#include "platform/widgets/modal_form.h"

// The dish catalogue of one device; bState tells its opener that a dish was assigned.
class TFormDish final : public plat::widgets::ModalForm {
    Q_OBJECT

public:
    explicit TFormDish(QWidget* parent = nullptr);
    ~TFormDish() override;

    QString devicecode;
    QString DeviceName;
    bool bState = false;
};
