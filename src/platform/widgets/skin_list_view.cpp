#include "platform/widgets/skin_list_view.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QList>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScroller>
#include <QScrollerProperties>
#include <QStyleHints>
#include <QVariant>

#include <algorithm>
#include <utility>

namespace plat::widgets {

namespace {

// The drag gesture every list's viewport takes. QScroller::grabGesture registers a recognizer of
// its own for each target, and Qt keeps every recognizer until the application ends, with the
// gestures it made: a board whose lists come and go would grow without end. One recognizer serves
// them all; the gesture it makes for a viewport drives that viewport's own scroller, and goes
// with the viewport. The object it was registered for is never deleted: its scroller would
// unregister the recognizer that the viewports' gestures still refer to.
Qt::GestureType sharedDragGesture() {
    static const QCoreApplication* registeredIn = nullptr;
    static Qt::GestureType type = Qt::CustomGesture;
    if (registeredIn != QCoreApplication::instance()) {
        registeredIn = QCoreApplication::instance();
        type = QScroller::grabGesture(new QObject, QScroller::LeftMouseButtonGesture);
    }
    return type;
}

}  // namespace

void stopAtEnds(QScroller* scroller) {
    QScrollerProperties props = scroller->scrollerProperties();
    const QVariant off = QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff);
    props.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy, off);
    props.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy, off);
    scroller->setScrollerProperties(props);
}

// Draws each entry with the delegate of its item type and sizes it as the view says.
class SkinListView::Dispatcher final : public QStyledItemDelegate {
public:
    explicit Dispatcher(SkinListView* view) : QStyledItemDelegate(view), view_(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (QStyledItemDelegate* d = delegateFor(index)) {
            d->paint(painter, option, index);
        } else {
            QStyledItemDelegate::paint(painter, option, index);
        }
    }

    // The layout asks here, so size hints of the type delegates play no part. toSize() rounds: a
    // width of 99.6 becomes 100.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        return view_->sizeOfEntry(index.row()).toSize();
    }

private:
    QStyledItemDelegate* delegateFor(const QModelIndex& index) const {
        const int type = index.data(ItemTypeRole).toInt();
        const auto& all = view_->delegates_;
        // The type is a plain int from the model's data, so it is range-checked before it indexes
        // the array, and its slot may be empty.
        if (type >= 0 && type < static_cast<int>(all.size()) &&
            all[static_cast<std::size_t>(type)]) {
            return all[static_cast<std::size_t>(type)];
        }
        // This is null as well while no Default delegate is set; paint() then falls back to Qt's
        // own drawing.
        return all[static_cast<std::size_t>(ItemType::Default)];
    }

    SkinListView* view_;
};

SkinListView::SkinListView(QWidget* parent) : SkinListView(nullptr, parent) {}

SkinListView::SkinListView(ListEntryModel* entries, QWidget* parent)
    : QListView(parent),
      model_(entries != nullptr ? entries : new ListEntryModel(this)),
      dispatcher_(new Dispatcher(this)) {
    setModel(model_);
    setItemDelegate(dispatcher_);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setUniformItemSizes(false);
    // Dragging belongs to the scroller; edge auto-scrolling would fight it.
    setAutoScroll(false);

    viewport()->grabGesture(sharedDragGesture());
    stopAtEnds(QScroller::scroller(viewport()));

    connect(model_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { applyVisibility(first, last); });
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles) {
                if (roles.isEmpty() || roles.contains(VisibleRole)) {
                    applyVisibility(topLeft.row(), bottomRight.row());
                }
            });
    // The view forgets every hidden flag on a reset; the entries' flags are the truth.
    const auto applyAll = [this] { applyVisibility(0, model_->count() - 1); };
    connect(model_, &QAbstractItemModel::modelReset, this, applyAll);
    connect(model_, &QAbstractItemModel::layoutChanged, this, applyAll);
    applyAll();
}

SkinListView::~SkinListView() = default;

void SkinListView::setLayoutDelegate(ItemType type, QStyledItemDelegate* delegate) {
    QStyledItemDelegate*& slot = delegates_[static_cast<std::size_t>(type)];
    if (slot == delegate) {
        return;
    }
    // The slot changes before the search, so finding old there means another type still uses it.
    // With one delegate in two slots, replacing the first keeps it and replacing the second
    // deletes it.
    QStyledItemDelegate* old = std::exchange(slot, delegate);
    // One delegate may draw several types; it goes once no type uses it any more.
    if (std::find(delegates_.begin(), delegates_.end(), old) == delegates_.end()) {
        delete old;
    }
    if (delegate) {
        delegate->setParent(this);
    }
    viewport()->update();
}

void SkinListView::setEntrySize(const QSizeF& size) {
    entrySize_ = size;
    scheduleDelayedItemsLayout();
}

QSizeF SkinListView::sizeOfEntry(int row) const {
    // The viewport takes its size only when the view is laid out; the view's own rectangle is
    // current from the moment it is resized.
    const QSize port = contentsRect().marginsRemoved(viewportMargins()).size();
    // With an entry size of (0, 80) in a list 300 wide, this gives 300 x 80. An entry's own size
    // of 120 then makes it 300 x 120 in a vertical flow, or 120 x 80 from left to right.
    QSizeF size(entrySize_.width() > 0 ? entrySize_.width() : port.width(),
                entrySize_.height() > 0 ? entrySize_.height() : port.height());
    if (row >= 0 && row < model_->count()) {
        const double own = model_->entry(row).size;
        if (own > 0) {
            if (flow() == QListView::LeftToRight) {
                size.setWidth(own);
            } else {
                size.setHeight(own);
            }
        }
    }
    return size;
}

void SkinListView::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    pressPos_ = event->position().toPoint();
    pressOffset_ = QPoint(horizontalOffset(), verticalOffset());
    QListView::mousePressEvent(event);
}

void SkinListView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // The scroller cancels a press that turns into a drag with a release far outside; a list
    // that scrolled under a still finger is no tap either.
    const bool tap =
        pressed_ && event->button() == Qt::LeftButton &&
        (at - pressPos_).manhattanLength() <= QGuiApplication::styleHints()->startDragDistance() &&
        pressOffset_ == QPoint(horizontalOffset(), verticalOffset());
    pressed_ = false;
    // Looked up before the base handler, whose signals may reach slots that change the entries. A
    // tap beside the entries gives an invalid index, whose row is -1, so nothing is emitted.
    const int row = tap ? indexAt(at).row() : -1;
    QListView::mouseReleaseEvent(event);
    if (row >= 0) {
        emit itemTapped(row);
    }
}

void SkinListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    const QSize delta = event->size() - event->oldSize();
    // Only a dimension that follows the list makes entry sizes depend on a resize. A default
    // QSizeF is (-1, -1), so both follow until setEntrySize() is called.
    if ((entrySize_.width() <= 0 && delta.width() != 0) ||
        (entrySize_.height() <= 0 && delta.height() != 0)) {
        scheduleDelayedItemsLayout();
    }
}

// Both ends are inclusive; an empty model passes 0 and -1, and the loop does not run.
void SkinListView::applyVisibility(int first, int last) {
    for (int row = first; row <= last; ++row) {
        const bool hide = !model_->entry(row).visible;
        if (isRowHidden(row) != hide) {
            setRowHidden(row, hide);
        }
    }
}

}  // namespace plat::widgets
