#pragma once

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPushButton;
class QTimer;

namespace plat::widgets {

enum class MessageIcon { None, Information, Warning };

// A message box with one OK button and its text as plain text; blocks until OK is pressed.
// Over the window in front (the modal form, else the active window, else the largest shown) it
// is a frameless child that dims that window and takes every tap on it; with no window shown it
// is a frameless top-level centred on the primary screen, and topMost keeps it above every other
// window, full-screen ones of other programs included.
//
// When the environment variable DOVREL_MESSAGE_LOG names a file, the box is not shown: its icon,
// caption and text are appended to that file as one line "icon|caption|text" and OK counts as
// pressed. Tests of whole processes use this.
void showMessage(const QString& text, const QString& caption, MessageIcon icon, bool topMost);

// Where a message box's parts go, in device-independent units: panel centred in the area it is
// shown in, the other parts in the panel's own coordinates. lines is the text as drawn.
struct MessageBoxLayout {
    QRectF panel;
    QRectF icon;  // empty without an icon
    QRectF caption;
    QRectF text;
    QStringList lines;
    QRectF ok;
};
// A short text still gets a panel wide enough to aim at and an OK button a finger covers; a long
// one wraps, and what the area cannot hold ends in "…".
MessageBoxLayout messageBoxLayout(const QSizeF& area, const QString& caption, const QString& text,
                                  bool withIcon);

// The box showMessage shows, for the tests that look at it: objectName "messageBox", its button
// "btn_OK".
class MessageBox final : public QWidget {
    Q_OBJECT

public:
    // over: the window to show it in, or nullptr for a top-level box.
    MessageBox(const QString& text, const QString& caption, MessageIcon icon, bool topMost,
               QWidget* over);
    ~MessageBox() override;

    // Shows the box and returns once OK has been pressed, or the window it covers has gone (and
    // the box with it, when the window was deleted: a box made with new is safe to look at only
    // through a QPointer afterwards).
    void exec();

    const QString& text() const { return text_; }
    const MessageBoxLayout& boxLayout() const { return layout_; }
    // The panel in this widget's coordinates.
    QRectF panel() const;

signals:
    void finished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void finish();

    QString text_;
    QString caption_;
    MessageIcon icon_;
    QPointer<QWidget> over_;
    MessageBoxLayout layout_;
    QPushButton* btn_OK;
    QTimer* raiser_ = nullptr;
    bool done_ = false;
};

}  // namespace plat::widgets
