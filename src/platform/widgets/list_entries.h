#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QString>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace plat::widgets {

// Which of a list's entry layouts draws an entry.
enum class ItemType { Default, Item1, Item2 };

// Model roles of an entry's fields.
enum EntryRole {
    CaptionRole = Qt::UserRole + 1,
    DetailRole,  // Detail, then Detail1 .. Detail6 follow in order
    Detail1Role,
    Detail2Role,
    Detail3Role,
    Detail4Role,
    Detail5Role,
    Detail6Role,
    ItemTypeRole,
    VisibleRole,
    SizeRole,
};

// One entry of a skinned list: a caption, the texts Detail and Detail1 .. Detail6, the item type
// that picks its layout, a visible flag and a size (height in a column, width in a row; 0: the
// list's own entry size).
struct ListEntry {
    QString caption;
    std::array<QString, 7> detail;  // [0] is Detail, [1] .. [6] are Detail1 .. Detail6
    ItemType itemType = ItemType::Default;
    bool visible = true;
    double size = 0;
};

// The entries of a skinned list as a model. Every setter compares before it writes and emits
// dataChanged only for a real change, so an update that changes nothing costs no repaint.
class ListEntryModel final : public QAbstractListModel {
    Q_OBJECT

public:
    explicit ListEntryModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(entries_.size()); }
    const ListEntry& entry(int row) const { return entries_[static_cast<std::size_t>(row)]; }

    // Appends an entry and returns its row.
    int append(ListEntry entry = {});
    // Inserts an entry before row (clamped to the ends) and returns its row.
    int insert(int row, ListEntry entry);
    void remove(int row);
    void clear();

    // The first row whose caption equals caption exactly, or -1; constant time on average.
    int findCaption(const QString& caption) const;

    // Each returns whether the entry changed.
    bool setCaption(int row, const QString& caption);
    // which: 0 for Detail, 1 .. 6 for Detail1 .. Detail6. always: write and signal even when the
    // text is the same.
    bool setDetail(int row, int which, const QString& text, bool always = false);
    // Writes utf8, converted as QString::fromUtf8 converts it, as detail which, into the storage
    // of the text it replaces where that is large enough and not shared: a refresh that changes
    // many fields then makes no string for each. It does not compare first: the caller knows that
    // the text differs. Signals like setDetail.
    void setDetailUtf8(int row, int which, std::string_view utf8);
    bool setItemType(int row, ItemType type);
    bool setVisible(int row, bool visible);
    bool setSize(int row, double size);

    // A number that changes with every change of the entry at row and that no other entry of
    // this model ever had, or 0 for a row out of range: whoever keeps what it wrote to a row can
    // tell whether the entry there is still the one it left.
    std::uint64_t revision(int row) const {
        return row < 0 || row >= count() ? 0 : revisions_[static_cast<std::size_t>(row)];
    }
    // Changes whenever an entry comes or goes or a caption changes: while it stays the same,
    // findCaption gives what it gave before.
    std::uint64_t captionsRevision() const { return captionsRevision_; }

    // While it lives, the setters' changes to row are signalled as one dataChanged, with every
    // role that changed, when it ends (none when nothing did); revisions still change at once.
    // Only the setters of row may run meanwhile, and no other edit.
    class RowEdit final {
    public:
        RowEdit(ListEntryModel& model, int row);
        ~RowEdit();
        RowEdit(const RowEdit&) = delete;
        RowEdit& operator=(const RowEdit&) = delete;

    private:
        ListEntryModel& model_;
    };

private:
    void changed(int row, int role);
    void rebuildIndex() const;

    std::vector<ListEntry> entries_;
    std::vector<std::uint64_t> revisions_;  // one for each entry
    std::uint64_t lastRevision_ = 0;
    std::uint64_t captionsRevision_ = 0;
    // caption -> first row, once the list has more than kSearchedRows; rebuilt lazily after rows
    // move.
    static constexpr int kSearchedRows = 16;
    mutable QHash<QString, int> index_;
    mutable bool indexValid_ = false;
    // The row of the RowEdit in progress (-1: none) and the roles it changed, one bit each from
    // CaptionRole on.
    int editRow_ = -1;
    std::uint32_t editRoles_ = 0;
};

}  // namespace plat::widgets
