#include "ui/uSkin.h"

#include "platform/datetime.h"

void ShowClock(QLabel* clock) {
    clock->setText(FromUtf8(plat::formatDateTime(plat::now())));
}
