#pragma once

#include <QLabel>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QSvgRenderer>
#include <QWidget>

// Where the logo, the status text and its two side pictures go, in fractional form units.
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

// A picture from the resources, stretched to fill its box or drawn at its own size in the middle.
class TLoginImage final : public QWidget {
    Q_OBJECT

public:
    enum class TFit { Stretch, Center };

    TLoginImage(const QString& sFile, TFit fit, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgRenderer FRenderer;
    TFit FFit;
    // Rendered once per size, so the repaints that showstate forces stay cheap.
    QPixmap FCache;
};

// The full-screen picture shown while the program starts, with one line of status text.
class TfrmLogin final : public QWidget {
    Q_OBJECT

public:
    explicit TfrmLogin(QWidget* parent = nullptr);

    // Shows the text, centres the text line under the logo and paints it before returning.
    void showstate(const QString& str);

    QWidget* pnl1;
    TLoginImage* img_main;
    TLoginImage* img_tag;
    QLabel* lbl_state;
    TLoginImage* img_left;
    TLoginImage* img_right;

signals:
    void stateShown(const QString& str);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormShow();
    void PlaceTag();
    void PlaceState();

    // The fractional positions; the widgets only hold them rounded.
    QRectF FTag;
    QRectF FState;
};
