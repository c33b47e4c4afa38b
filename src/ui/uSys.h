#pragma once

#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "platform/widgets/keyboard_lift.h"
#include "platform/widgets/modal_form.h"
#include "platform/widgets/skin_edit.h"

class QResizeEvent;
class QShowEvent;
class QTimer;

// Where InitShow puts the settings dialog, in design pixels: the dialog itself in whole ones, the
// controls in fractional ones relative to pnl2.
struct TSysLayout {
    QRect dialog;
    QRectF edt_url;
    QRectF lbl_url;
    QRectF edt_token;
    QRectF lbl_token;
    QRectF btn_OK;
    QRectF btn_exit;
    QRectF pnl3;
};

// The layout for a screen of the given size; pnl2 is as wide as the dialog.
TSysLayout SysLayout(double screenWidth, double screenHeight);

// The connection settings dialog: server address and authorisation code, confirmed by a
// connection test or a token exchange. Its opener reads bConnect once showModal() returns.
class TFmSys final : public plat::widgets::ModalForm {
    Q_OBJECT

public:
    explicit TFmSys(QWidget* parent = nullptr);
    ~TFmSys() override;

    void InitShow();
    void setState(bool state, const QString& str);
    // At start-up: while the dialog shows the stored entries and nobody has touched the terminal
    // since it was shown, it repeats the connection test every 10 s (tmrRetry) and closes as
    // confirmed once the server answers.
    void RetryWhileUntouched();

    bool bConnect = false;

    QLabel* pnl1;
    QWidget* pnl2;
    plat::widgets::SkinEdit* edt_url;
    plat::widgets::SkinEdit* edt_token;
    QLabel* lbl_url;
    QLabel* lbl_token;
    QPushButton* btn_OK;
    QPushButton* btn_exit;
    QLabel* pnl3;
    QTimer* tmrRetry;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    // Puts the controls where FLayout has them, centred in pnl2 when the window system gave the
    // dialog another size than the one asked for (a kiosk compositor maximises a window of its
    // own), and raised by FLift while the on-screen keyboard would cover the edit in use.
    void PlaceControls();
    void btn_OKClick();
    void btn_exitClick();
    void edt_urlChangeTracking();
    void edt_tokenChangeTracking();
    void tmrRetryTimer();
    // The connection test with the stored entries; a token the server no longer takes is
    // renewed with the stored code.
    bool TestStored();
    bool ShowsStoredEntries() const;
    void Touched();

    // Set while btn_OKClick has the dialog hidden: showing it again is no new showing.
    bool FRequesting = false;
    bool FRetrying = false;
    TSysLayout FLayout;
    plat::widgets::KeyboardLift* FLift;
};
