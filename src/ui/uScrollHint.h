#pragma once

#include <QTimer>
#include <QWidget>

class QAbstractScrollArea;
class QPaintEvent;
class QScrollBar;

// The thin bar drawn over a scroll area while it scrolls, along the area's bottom edge for a
// horizontal scroll or its right edge for a vertical one; it hides once scrolling stops.
class TScrollHint final : public QWidget {
public:
    // thickness is the bar's size across the scroll direction, inset its gap from the area's edge.
    TScrollHint(QAbstractScrollArea* area, Qt::Orientation orientation, int thickness, int inset);

    // Fits the bar to the area's current size.
    void Place();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QScrollBar* Bar() const;

    QAbstractScrollArea* FArea;
    Qt::Orientation FOrientation;
    int FThickness;
    int FInset;
    QTimer FHide;
};
