#pragma once

#include <QColor>
#include <QLineEdit>
#include <QString>

namespace plat::widgets {

// The skinned text edit: a thin coloured border, an inner left margin for the text, and a
// placeholder drawn in its own colour at its own left offset, also while the edit has focus. Its
// lengths and the placeholder's pixel size are device-independent pixels.
class SkinEdit final : public QLineEdit {
    Q_OBJECT

public:
    explicit SkinEdit(QWidget* parent = nullptr);

    void setBorder(const QColor& colour, double width);
    void setTextLeftMargin(double margin);
    void setPlaceholder(const QString& text, const QColor& colour, double pixelSize, double left);

    const QString& placeholder() const { return placeholder_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor borderColour_;
    double borderWidth_ = 0;
    QString placeholder_;
    QColor placeholderColour_;
    double placeholderPixelSize_ = 0;
    double placeholderLeft_ = 0;
};

}  // namespace plat::widgets
