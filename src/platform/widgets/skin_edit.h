#pragma once

#include <QColor>
#include <QLineEdit>
#include <QString>

namespace plat::widgets {

// The skinned text edit: a thin coloured border, an inner left margin for the text, and a
// placeholder drawn in its own colour at its own left offset, also while the edit has focus.
class SkinEdit final : public QLineEdit {
    Q_OBJECT

public:
    explicit SkinEdit(QWidget* parent = nullptr);

    void setBorder(const QColor& colour, double width);
    void setTextLeftMargin(double margin);
    void setPlaceholder(const QString& text, const QColor& colour, double pixelSize,
                        double left);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace plat::widgets
