#pragma once

#include <QListView>
#include <QSizeF>
#include <QStyledItemDelegate>

#include <array>

#include "platform/widgets/list_entries.h"

class QScroller;

namespace plat::widgets {

// Turns overshoot off both ways: what a finger drags stops at its ends.
void stopAtEnds(QScroller* scroller);

// The skinned list view: entries from its own ListEntryModel, drawn by one delegate per item
// type, scrolled by dragging (QScroller, no overshoot), no scroll bars, hidden entries as the
// visible flag says. A tap (press and release without a drag) is reported with the entry's row.
class SkinListView final : public QListView {
    Q_OBJECT

public:
    explicit SkinListView(QWidget* parent = nullptr);
    // A view of entries kept by someone else, who keeps them for as long as the view lives.
    SkinListView(ListEntryModel* entries, QWidget* parent);
    ~SkinListView() override;

    ListEntryModel* entries() const { return model_; }

    // The delegate that draws entries of this type; the view takes ownership. An item type
    // without a delegate of its own is drawn by the Default one.
    void setLayoutDelegate(ItemType type, QStyledItemDelegate* delegate);

    // Size of an entry whose own size is 0; a width or height of 0 follows the list's width or
    // height.
    void setEntrySize(const QSizeF& size);
    QSizeF entrySize() const { return entrySize_; }

    // The size an entry at row is drawn with.
    QSizeF sizeOfEntry(int row) const;

signals:
    void itemTapped(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Dispatcher;

    void applyVisibility(int first, int last);

    ListEntryModel* model_;
    Dispatcher* dispatcher_;
    std::array<QStyledItemDelegate*, 3> delegates_{};
    QSizeF entrySize_;
    QPoint pressPos_;
    QPoint pressOffset_;
    bool pressed_ = false;
};

}  // namespace plat::widgets
