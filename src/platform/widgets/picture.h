#pragma once

#include <QPixmap>
#include <QString>
#include <QSvgRenderer>
#include <QWidget>

namespace plat::widgets {

// A picture from the resources: stretched to fill its box, drawn at its own size in the middle,
// or scaled to fit a given width keeping its proportions.
class Picture final : public QWidget {
    Q_OBJECT

public:
    enum class Fit { Stretch, Center, FitWidth };

    Picture(const QString& file, Fit fit, QWidget* parent);

    // For Fit::FitWidth: the width the picture is scaled to.
    void setFitWidth(double width);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QSizeF drawnSize() const;

    QSvgRenderer renderer_;
    Fit fit_;
    double fitWidth_ = 0;
    // Rendered once per size, so repeated repaints stay cheap.
    QPixmap cache_;
};

}  // namespace plat::widgets
