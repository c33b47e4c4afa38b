#pragma once

#include <QLabel>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <QWidget>

#include "platform/widgets/picture.h"

// Where the logo, the status text and its two side pictures go, in fractional design pixels.
struct TLoginLayout {
    QRectF tag;
    QRectF state;
    QRectF left;
    QRectF right;
};

// The logo is centred at tagTop; the text line, textWidth wide, is centred 45 below the logo with
// the side pictures, sideWidth wide each, touching it on either side.
TLoginLayout LoginLayout(double formWidth, double tagTop, double tagWidth, double tagHeight,
                         double textWidth, double sideWidth);

// The full-screen picture shown while the program starts, with one line of status text.
class TfrmLogin final : public QWidget {
    Q_OBJECT

public:
    explicit TfrmLogin(QWidget* parent = nullptr);

    // Shows the text, centres the text line under the logo and paints it before returning.
    void showstate(const QString& str);

    QWidget* pnl1;
    plat::widgets::Picture* img_main;
    plat::widgets::Picture* img_tag;
    QLabel* lbl_state;
    plat::widgets::Picture* img_left;
    plat::widgets::Picture* img_right;

signals:
    void StateShown(const QString& str);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormShow();
    void PlaceTag();
    void PlaceState();
    // Where the text line and its side pictures are, in form coordinates.
    QRegion StateArea() const;

    // The fractional positions; the widgets only hold them rounded.
    QRectF FTag;
    QRectF FState;
};
