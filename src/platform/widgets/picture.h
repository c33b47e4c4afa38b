#pragma once

#include <QPixmap>
#include <QString>
#include <QSvgRenderer>
#include <QWidget>

#include <memory>

namespace plat::widgets {

// A picture from the resources: stretched to fill its box, drawn at its own size (a design size,
// scaled as scale.h says) in the middle, or scaled to fit a given width keeping its proportions.
//
// Pictures of one file share its parsed drawing, and pictures of one file drawn at one size share
// the rendered pixels, so a board of many alike panels holds each picture once.
class Picture final : public QWidget {
    Q_OBJECT

public:
    enum class Fit { Stretch, Center, FitWidth };

    Picture(const QString& file, Fit fit, QWidget* parent);
    ~Picture() override;

    // For Fit::FitWidth: the width the picture is scaled to, in device-independent pixels.
    void setFitWidth(double width);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QSizeF drawnSize() const;

    QString file_;
    std::shared_ptr<QSvgRenderer> renderer_;
    Fit fit_;
    double fitWidth_ = 0;
    // Rendered once per size, so repeated repaints stay cheap; shared with the other pictures of
    // the file at that size.
    std::shared_ptr<const QPixmap> cache_;
};

}  // namespace plat::widgets
