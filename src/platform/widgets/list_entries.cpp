#include "platform/widgets/list_entries.h"

#include <algorithm>
#include <array>
#include <bit>

#include <QList>
#include <QStringDecoder>

#include <utility>

namespace plat::widgets {

namespace {

constexpr int kDetails = 7;

std::size_t slot(int row) {
    return static_cast<std::size_t>(row);
}

// The roles a change of role signals. Made once: a refresh that writes the same field of many
// entries then allocates no list for each.
const QList<int>& rolesOf(int role) {
    static const std::array<QList<int>, SizeRole - CaptionRole + 1> lists = [] {
        std::array<QList<int>, SizeRole - CaptionRole + 1> out;
        for (int r = CaptionRole; r <= SizeRole; ++r) {
            QList<int>& roles = out[slot(r - CaptionRole)];
            roles.append(r);
            // data() answers DisplayRole with the caption as well, so both roles go stale
            // together.
            if (r == CaptionRole) {
                roles.append(Qt::DisplayRole);
            } else if (r == SizeRole) {
                roles.append(Qt::SizeHintRole);
            }
        }
        return out;
    }();
    // Holds for CaptionRole to SizeRole only, the range the array is sized for; DetailRole, for
    // one, is at 1.
    return lists[slot(role - CaptionRole)];
}

}  // namespace

ListEntryModel::ListEntryModel(QObject* parent) : QAbstractListModel(parent) {}

int ListEntryModel::rowCount(const QModelIndex& parent) const {
    // A flat list: entries have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : count();
}

QVariant ListEntryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.parent().isValid() || index.column() != 0 || index.row() < 0 ||
        index.row() >= count()) {
        return {};
    }
    const ListEntry& e = entry(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case CaptionRole:
            return e.caption;
        case DetailRole:
        case Detail1Role:
        case Detail2Role:
        case Detail3Role:
        case Detail4Role:
        case Detail5Role:
        case Detail6Role:
            // The detail roles are consecutive, so the distance from DetailRole is the array
            // index: Detail3Role gives 3.
            return e.detail[static_cast<std::size_t>(role - DetailRole)];
        case ItemTypeRole:
            return static_cast<int>(e.itemType);
        case VisibleRole:
            return e.visible;
        case SizeRole:
            return e.size;
        default:
            return {};
    }
}

QHash<int, QByteArray> ListEntryModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(CaptionRole, "caption");
    names.insert(DetailRole, "detail");
    for (int i = 1; i < kDetails; ++i) {
        names.insert(DetailRole + i, "detail" + QByteArray::number(i));
    }
    names.insert(ItemTypeRole, "itemType");
    names.insert(VisibleRole, "visible");
    names.insert(SizeRole, "size");
    return names;
}

int ListEntryModel::append(ListEntry entry) {
    const int row = count();
    beginInsertRows(QModelIndex(), row, row);
    // A new last row can only be the first of its caption when no other row has it.
    if (indexValid_ && !index_.contains(entry.caption)) {
        index_.insert(entry.caption, row);
    }
    // Moved from only now, since the index step above still reads the caption.
    entries_.push_back(std::move(entry));
    revisions_.push_back(++lastRevision_);
    ++captionsRevision_;
    endInsertRows();
    return row;
}

int ListEntryModel::insert(int row, ListEntry entry) {
    // With 3 entries, row -2 becomes 0 and row 9 becomes 3; the latter goes to append(), which can
    // keep the index valid.
    row = std::clamp(row, 0, count());
    if (row == count()) {
        return append(std::move(entry));
    }
    beginInsertRows(QModelIndex(), row, row);
    entries_.insert(entries_.begin() + row, std::move(entry));
    revisions_.insert(revisions_.begin() + row, ++lastRevision_);
    ++captionsRevision_;
    indexValid_ = false;  // every later row moved
    endInsertRows();
    return row;
}

void ListEntryModel::remove(int row) {
    if (row < 0 || row >= count()) {
        return;
    }
    beginRemoveRows(QModelIndex(), row, row);
    // Decided before the erase, while count() and back() still include the row that goes.
    if (indexValid_ && row == count() - 1) {
        // Nothing follows the last row, so no duplicate of its caption takes its place.
        const auto it = index_.constFind(entries_.back().caption);
        // When an earlier row has the same caption, the index names that row and has to keep it.
        if (it != index_.cend() && it.value() == row) {
            index_.erase(it);
        }
    } else {
        indexValid_ = false;
    }
    entries_.erase(entries_.begin() + row);
    revisions_.erase(revisions_.begin() + row);
    ++captionsRevision_;
    endRemoveRows();
}

void ListEntryModel::clear() {
    beginResetModel();
    entries_.clear();
    revisions_.clear();
    ++captionsRevision_;
    index_ = {};
    indexValid_ = false;
    endResetModel();
}

int ListEntryModel::findCaption(const QString& caption) const {
    // A short list is searched: a hash for each of a board's thousands of panels, of a few
    // tiles each, held more memory than their tiles.
    if (count() <= kSearchedRows) {
        for (int row = 0; row < count(); ++row) {
            if (entries_[slot(row)].caption == caption) {
                return row;
            }
        }
        return -1;
    }
    if (!indexValid_) {
        rebuildIndex();
    }
    return index_.value(caption, -1);
}

bool ListEntryModel::setCaption(int row, const QString& caption) {
    if (row < 0 || row >= count() || entries_[slot(row)].caption == caption) {
        return false;
    }
    QString& current = entries_[slot(row)].caption;
    if (indexValid_) {
        const auto old = index_.find(current);
        // A row that is a later duplicate of its old caption is not in the index, so renaming it
        // leaves the old mapping alone.
        if (old != index_.end() && old.value() == row) {
            // A later row may share the old caption and would become its first; only the last
            // row (the usual append-then-name case) is known to have none.
            if (row == count() - 1) {
                index_.erase(old);
            } else {
                indexValid_ = false;
            }
        }
    }
    // Tested again because the step above may have given the index up; the rebuild then picks up
    // the new caption.
    if (indexValid_) {
        const auto found = index_.find(caption);
        if (found == index_.end()) {
            index_.insert(caption, row);
        } else if (found.value() > row) {
            // The index must name the first row: if row 5 had this caption and row 2 now takes it,
            // the mapping moves to 2; had it been row 1, it would stay.
            found.value() = row;
        }
    }
    // Written after the index steps, which look up the old caption through this reference.
    current = caption;
    changed(row, CaptionRole);
    return true;
}

bool ListEntryModel::setDetail(int row, int which, const QString& text, bool always) {
    if (row < 0 || row >= count() || which < 0 || which >= kDetails) {
        return false;
    }
    QString& current = entries_[slot(row)].detail[slot(which)];
    if (!always && current == text) {
        return false;
    }
    current = text;
    changed(row, DetailRole + which);
    return true;
}

void ListEntryModel::setDetailUtf8(int row, int which, std::string_view utf8) {
    if (row < 0 || row >= count() || which < 0 || which >= kDetails) {
        return;
    }
    QString& current = entries_[slot(row)].detail[slot(which)];
    // No UTF-16 text takes more units than its UTF-8 form has bytes; a longer one than the
    // buffer is converted as usual.
    constexpr std::size_t kBuffer = 256;
    if (utf8.size() > kBuffer) {
        current = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    } else {
        // Left uninitialised: the decoder writes what is read back.
        char16_t units[kBuffer];
        auto* const begin = reinterpret_cast<QChar*>(units);
        // Stateless: a byte order mark at the start goes, as QString::fromUtf8 drops it.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QChar* const end = decoder.appendToBuffer(
            begin, QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
        // Keeps the storage it has where it is large enough and the string's alone.
        current.resize(static_cast<qsizetype>(end - begin));
        std::copy(static_cast<const QChar*>(begin), end, current.data());
    }
    changed(row, DetailRole + which);
}

bool ListEntryModel::setItemType(int row, ItemType type) {
    if (row < 0 || row >= count() || entries_[slot(row)].itemType == type) {
        return false;
    }
    entries_[slot(row)].itemType = type;
    changed(row, ItemTypeRole);
    return true;
}

bool ListEntryModel::setVisible(int row, bool visible) {
    if (row < 0 || row >= count() || entries_[slot(row)].visible == visible) {
        return false;
    }
    entries_[slot(row)].visible = visible;
    changed(row, VisibleRole);
    return true;
}

bool ListEntryModel::setSize(int row, double size) {
    if (row < 0 || row >= count() || entries_[slot(row)].size == size) {
        return false;
    }
    entries_[slot(row)].size = size;
    changed(row, SizeRole);
    return true;
}

void ListEntryModel::changed(int row, int role) {
    revisions_[slot(row)] = ++lastRevision_;
    if (role == CaptionRole) {
        ++captionsRevision_;
    }
    if (row == editRow_) {
        editRoles_ |= std::uint32_t{1} << (role - CaptionRole);
        return;
    }
    const QModelIndex at = index(row);
    emit dataChanged(at, at, rolesOf(role));
}

ListEntryModel::RowEdit::RowEdit(ListEntryModel& model, int row) : model_(model) {
    model_.editRow_ = row;
    model_.editRoles_ = 0;
}

ListEntryModel::RowEdit::~RowEdit() {
    const int row = std::exchange(model_.editRow_, -1);
    const std::uint32_t roles = std::exchange(model_.editRoles_, 0);
    if (roles == 0) {
        return;
    }
    // One role: its list made once, as for a single setter.
    if ((roles & (roles - 1)) == 0) {
        const QModelIndex at = model_.index(row);
        emit model_.dataChanged(at, at, rolesOf(CaptionRole + std::countr_zero(roles)));
        return;
    }
    QList<int> all;
    for (int r = CaptionRole; r <= SizeRole; ++r) {
        if ((roles >> (r - CaptionRole)) & 1) {
            all += rolesOf(r);
        }
    }
    const QModelIndex at = model_.index(row);
    emit model_.dataChanged(at, at, all);
}

void ListEntryModel::rebuildIndex() const {
    index_.clear();
    index_.reserve(count());
    for (int row = 0; row < count(); ++row) {
        const QString& caption = entries_[slot(row)].caption;
        // The first occurrence wins: captions A, B, A give A row 0 and B row 1.
        if (!index_.contains(caption)) {
            index_.insert(caption, row);
        }
    }
    indexValid_ = true;
}

}  // namespace plat::widgets
