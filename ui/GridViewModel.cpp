/*
 * Turns the query's loaded rows into the rows a grid displays. Changes to filters, grouping,
 * sorting or folding go through rebuild(), which filters, then sorts, then either lists the kept
 * rows in rows_ or lets appendGroups lay out headings and data rows in entries_. The other methods
 * translate between display rows and query rows from those lists, and cell values are still
 * fetched from the source model. The grouping numbers in columnGroups_ survive a rebuild and must
 * be dropped when source values change, while collapsed_ carries the folded groups over by their
 * text.
 */
#include "ui/GridViewModel.h"

#include "db/PgQuery.h"
#include "ui/DataSetModel.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string_view>

namespace ui {

namespace {

// A filter's text, with its lower-case bytes when it is plain ASCII.
struct FilterText {
    int field; // the query's field, -1 for a column bound to none
    QString text;
    std::optional<QByteArray> asciiLower;
};

// Changes A to Z alone, whatever the locale; bytes above 127 pass through unchanged.
char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

// Whether ASCII text contains an ASCII needle given in lower case, letter case ignored.
bool containsAsciiIgnoringCase(std::string_view text, std::string_view lowerNeedle)
{
    if (lowerNeedle.size() > text.size())
        return false;
    // An empty needle matches at once, even in an empty text. With "Anna" and "nn" the match comes
    // at position 1.
    for (size_t at = 0; at + lowerNeedle.size() <= text.size(); ++at) {
        size_t i = 0;
        while (i < lowerNeedle.size() && asciiLower(text[at + i]) == lowerNeedle[i])
            ++i;
        if (i == lowerNeedle.size())
            return true;
    }
    return false;
}

} // namespace

GridViewModel::GridViewModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void GridViewModel::setSourceDataSet(DataSetModel *model)
{
    source_ = model;
    columnGroups_.clear();
    connect(source_, &QAbstractItemModel::modelReset, this, [this] {
        // The cached numbering has to go before the rebuild: columnGroups() compares just the row
        // count, so new values in an equal number of rows would keep the old groups.
        columnGroups_.clear();
        rebuild();
    });
    connect(source_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
        columnGroups_.clear(); // a changed value may belong to another group now
        // The row keeps its place for now, since filter, order and group are worked out again at
        // the next rebuild. A hidden row has no display row to report.
        const int row = rowOfSource(from.row());
        if (row >= 0)
            Q_EMIT dataChanged(index(row, from.column()), index(row, to.column()));
    });
    rebuild();
}

QString GridViewModel::text(int sourceRow, int column) const
{
    const int field = source_->fieldIndexOf(column);
    if (field < 0)
        return {};
    const char *raw = source_->query()->rawValueAt(sourceRow, field);
    return raw ? QString::fromUtf8(raw) : QString();
}

void GridViewModel::setColumnFilter(int column, const QString &text)
{
    if (text.isEmpty())
        filters_.remove(column);
    else
        filters_.insert(column, text);
    rebuild();
}

void GridViewModel::groupByColumn(int column)
{
    // A column may appear once in the grouping. appendGroups relies on this, because each nested
    // level uses its own column's slotOf while the outer levels are still running.
    if (groupColumns_.contains(column) || column < 0 || column >= columnCount())
        return;
    groupColumns_ << column;
    rebuild();
}

void GridViewModel::ungroupColumn(int column)
{
    if (groupColumns_.removeAll(column) > 0)
        rebuild();
}

void GridViewModel::sort(int column, Qt::SortOrder order)
{
    // A negative column turns sorting off and brings back the query's order.
    sortColumn_ = column;
    sortOrder_ = order;
    rebuild();
}

void GridViewModel::rebuild()
{
    // Views must hear of the reset before the lists change, because the indexes they hold stop
    // being valid here.
    beginResetModel();
    const int total = source_ ? source_->rowCount() : 0;
    rows_.clear();
    entries_.clear();
    groups_.clear();
    // Rows that are filtered out or lie inside a folded group are never placed below and so keep
    // -1.
    rowOfSource_.assign(size_t(total), -1);

    // Filter: every filtered column must contain its text. Where both the text and the
    // value are plain ASCII, letter case is compared on the bytes as fetched, which gives
    // what comparing the decoded texts would, without decoding each value.
    std::vector<FilterText> filters;
    for (auto filter = filters_.cbegin(); filter != filters_.cend(); ++filter) {
        FilterText f{source_ ? source_->fieldIndexOf(filter.key()) : -1, filter.value(), std::nullopt};
        const QByteArray bytes = filter.value().toUtf8();
        if (std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return (c & 0x80) == 0; })) {
            f.asciiLower = QByteArray(bytes.size(), Qt::Uninitialized);
            std::transform(bytes.cbegin(), bytes.cend(), f.asciiLower->begin(), asciiLower);
        }
        filters.push_back(std::move(f));
    }
    const db::PgQuery *query = source_ ? source_->query() : nullptr;
    auto contains = [query](int row, const FilterText &filter) {
        const char *raw = filter.field >= 0 ? query->rawValueAt(row, filter.field) : nullptr;
        // A null value, or a column bound to no field, matches no filter text.
        if (!raw)
            return false;
        if (filter.asciiLower) {
            size_t length = 0;
            unsigned char high = 0;
            for (; raw[length]; ++length)
                high |= static_cast<unsigned char>(raw[length]);
            // The value must be ASCII as well as the filter text: some other characters, such as
            // the Kelvin sign, fold to an ASCII letter, and the byte comparison would miss them.
            if ((high & 0x80) == 0)
                return containsAsciiIgnoringCase(std::string_view(raw, length), std::string_view(*filter.asciiLower));
        }
        return QString::fromUtf8(raw).contains(filter.text, Qt::CaseInsensitive);
    };
    std::vector<int> kept;
    kept.reserve(size_t(total));
    for (int row = 0; row < total; ++row) {
        bool accepted = true;
        for (size_t f = 0; f < filters.size() && accepted; ++f)
            accepted = contains(row, filters[f]);
        if (accepted)
            kept.push_back(row);
    }

    // Sort: letter case ignored, the query's order kept among equal values.
    if (sortColumn_ >= 0 && source_ && source_->fieldIndexOf(sortColumn_) >= 0) {
        // The texts are decoded once per row here instead of at each comparison.
        std::vector<std::pair<QString, int>> keyed;
        keyed.reserve(kept.size());
        for (int row : kept)
            keyed.emplace_back(text(row, sortColumn_), row);
        std::stable_sort(keyed.begin(), keyed.end(), [this](const auto &a, const auto &b) {
            const int c = QString::compare(a.first, b.first, Qt::CaseInsensitive);
            // Descending order swaps the test rather than reversing the result, so equal values
            // keep the query's order both ways. For rows 0 "b", 1 "A", 2 "a", ascending gives 1,
            // 2, 0 and descending gives 0, 1, 2.
            return sortOrder_ == Qt::AscendingOrder ? c < 0 : c > 0;
        });
        for (size_t i = 0; i < kept.size(); ++i)
            kept[i] = keyed[i].second;
    }
    // Counted before grouping, so rows inside folded groups are included.
    dataRows_ = int(kept.size());

    grouped_ = !groupColumns_.isEmpty();
    // Just one of rows_ and entries_ is filled, and grouped_ tells the readers which.
    if (!grouped_) {
        rows_ = std::move(kept);
        for (int i = 0; i < int(rows_.size()); ++i)
            rowOfSource_[size_t(rows_[size_t(i)])] = i;
    } else {
        appendGroups(kept, 0, -1);
        for (int i = 0; i < int(entries_.size()); ++i) {
            if (entries_[size_t(i)].sourceRow >= 0)
                rowOfSource_[size_t(entries_[size_t(i)].sourceRow)] = i;
        }
    }
    endResetModel();
    // Sent after the reset has ended, so that listeners can already read the new rows.
    Q_EMIT rowsRebuilt();
}

// Returns the cached numbering of a column or makes it from all query rows, filtered or not, so
// filters do not affect it. The values "b", "A", null, "a" fold to "b", "a", "", "a" and get ranks
// 2, 1, 0, 1, with ranks = 3. The reference stays valid while other columns are added, since
// std::map does not move its elements; appendGroups needs that when it recurses.
const GridViewModel::ColumnGroups &GridViewModel::columnGroups(int column)
{
    const int total = source_ ? source_->rowCount() : 0;
    if (const auto found = columnGroups_.find(column); found != columnGroups_.end()) {
        if (found->second.rankOfRow.size() == size_t(total))
            return found->second;
        columnGroups_.erase(found);
    }
    // Texts that differ only in letter case fold to the same text, and folded texts in
    // plain order follow the order in which the values compare when case is ignored: so
    // one sort of the folded texts numbers the groups in their order. The folded texts lie
    // side by side in one buffer; a plain ASCII value folds byte by byte.
    std::vector<char16_t> buffer;
    buffer.reserve(size_t(total) * 16);
    // Offsets rather than pointers, because the buffer may move while it grows. If the column is
    // bound to no field the spans stay empty, and all rows form a single group.
    std::vector<std::pair<qsizetype, qsizetype>> spans(static_cast<size_t>(total)); // start, length
    const int field = source_ ? source_->fieldIndexOf(column) : -1;
    for (int row = 0; row < total && field >= 0; ++row) {
        const char *raw = source_->query()->rawValueAt(row, field);
        // Null and empty values fall into the same group.
        if (!raw)
            raw = "";
        const qsizetype start = qsizetype(buffer.size());
        unsigned char high = 0;
        for (const char *c = raw; *c; ++c) {
            high |= static_cast<unsigned char>(*c);
            buffer.push_back(char16_t(asciiLower(*c)));
        }
        if (high & 0x80) {
            // The value turned out not to be ASCII: the bytes already copied are taken back and
            // the decoded, folded text goes in their place.
            buffer.resize(size_t(start));
            const QString folded = QString::fromUtf8(raw).toCaseFolded();
            buffer.insert(buffer.end(), folded.utf16(), folded.utf16() + folded.size());
        }
        spans[size_t(row)] = {start, qsizetype(buffer.size()) - start};
    }
    auto folded = [&buffer, &spans](int row) {
        const auto [start, length] = spans[size_t(row)];
        return QStringView(buffer.data() + start, length);
    };
    std::vector<int> byValue(static_cast<size_t>(total));
    std::iota(byValue.begin(), byValue.end(), 0);
    // The sort need not be stable, as equal texts get the same rank whatever their order.
    std::sort(byValue.begin(), byValue.end(), [&folded](int a, int b) { return folded(a) < folded(b); });

    ColumnGroups groups;
    groups.rankOfRow.resize(size_t(total));
    int rank = -1;
    for (size_t i = 0; i < byValue.size(); ++i) {
        if (i == 0 || folded(byValue[i]) != folded(byValue[i - 1]))
            ++rank;
        groups.rankOfRow[size_t(byValue[i])] = rank;
    }
    groups.ranks = rank + 1;
    groups.slotOf.assign(size_t(groups.ranks), -1);
    return columnGroups_.emplace(column, std::move(groups)).first->second;
}

// Splits rows into the groups of one level and appends a heading for each, followed by its
// contents through a recursive call. It is a counting sort: count the rows per group, give each
// group a start, then place the rows. If rows 0, 1, 3 have ranks 2, 1, 1, the slots found are 0
// for rank 2 and 1 for rank 1, the order is 1, 0, the starts are 0 for slot 1 and 2 for slot 0,
// and members becomes 1, 3, 0.
void GridViewModel::appendGroups(std::span<const int> rows, int level, int parent)
{
    // Below the last grouped column the rows themselves are listed, in the order received.
    if (level >= groupColumns_.size()) {
        for (int row : rows)
            entries_.push_back({row, -1});
        return;
    }
    // Groups in the order of their values, letter case ignored; rows keep their order.
    const int column = groupColumns_[level];
    const ColumnGroups &numbering = columnGroups(column);
    struct Found {
        int rank;
        int firstRow;
        int count;
        int start = 0;
    };
    std::vector<Found> found;
    // Working space shared by all calls for this column. It must hold -1 throughout on entry,
    // since any other value is taken as a slot already found.
    std::vector<int> &slotOf = numbering.slotOf;
    for (int row : rows) {
        const int rank = numbering.rankOfRow[size_t(row)];
        int &slot = slotOf[size_t(rank)];
        if (slot < 0) {
            slot = int(found.size());
            found.push_back({rank, row, 0});
        }
        ++found[size_t(slot)].count;
    }
    // The groups found, by rank: walking every rank costs less than sorting when most of
    // the column's groups are present (the outermost level); a sort is cheaper for few.
    std::vector<int> ordered;
    ordered.reserve(found.size());
    // With 100 ranks, 10 groups found give 160 and the ranks are walked; 5 give 80 and the slots
    // are sorted.
    if (found.size() * 16 >= size_t(numbering.ranks)) {
        for (int slot : slotOf) {
            if (slot >= 0)
                ordered.push_back(slot);
        }
    } else {
        for (int i = 0; i < int(found.size()); ++i)
            ordered.push_back(i);
        std::sort(ordered.begin(), ordered.end(), [&found](int a, int b) { return found[size_t(a)].rank < found[size_t(b)].rank; });
    }
    int start = 0;
    for (int slot : ordered) {
        found[size_t(slot)].start = start;
        start += found[size_t(slot)].count;
    }
    // Each group's rows, side by side in group order.
    std::vector<int> members(rows.size());
    std::vector<int> next(found.size());
    for (size_t slot = 0; slot < found.size(); ++slot)
        next[slot] = found[slot].start;
    // next[slot] moves on after each row, so rows of a group stay in the order they came in.
    for (int row : rows)
        members[size_t(next[size_t(slotOf[size_t(numbering.rankOfRow[size_t(row)])])]++)] = row;
    // Put back before the recursion and before the next sibling group uses this column. Resetting
    // just the ranks found avoids a pass over all of them.
    for (const Found &group : found)
        slotOf[size_t(group.rank)] = -1;

    for (int slot : ordered) {
        const Found &group = found[size_t(slot)];
        // An index is kept, not a reference, because the nested calls add to groups_ and may move
        // its elements.
        const int index = int(groups_.size());
        groups_.push_back({column, group.firstRow, parent, group.count, {}});
        entries_.push_back({-1, index});
        // The empty check spares making keys while nothing is folded. A folded group keeps its
        // heading, but its rows and inner groups get no entries.
        if (collapsed_.isEmpty() || !collapsed_.contains(groupKey(index)))
            appendGroups(std::span<const int>(members).subspan(size_t(group.start), size_t(group.count)), level + 1, index);
    }
}

const QString &GridViewModel::groupKey(int group) const
{
    const Group &g = groups_[size_t(group)];
    // A finished key holds at least the separator and so is never null, which lets null mean "not
    // made yet". A group "Y" inside "X" gets the separator, "x", the separator, "y"; the outer
    // value keeps equal inner groups apart.
    if (g.key.isNull()) {
        const QString path = g.parent >= 0 ? groupKey(g.parent) : QString();
        g.key = path + QChar(0x1F) + text(g.firstRow, g.column).toCaseFolded();
    }
    return g.key;
}

bool GridViewModel::isGroupRow(int row) const
{
    return grouped_ && row >= 0 && row < int(entries_.size()) && entries_[size_t(row)].sourceRow < 0;
}

bool GridViewModel::isExpanded(int row) const
{
    return isGroupRow(row) && !collapsed_.contains(groupKey(entries_[size_t(row)].group));
}

void GridViewModel::setExpanded(int row, bool expanded)
{
    if (!isGroupRow(row) || isExpanded(row) == expanded)
        return;
    const QString key = groupKey(entries_[size_t(row)].group);
    if (expanded)
        collapsed_.remove(key);
    else
        collapsed_.insert(key);
    // Folding changes the number of every display row below, so the whole list is made again and
    // the row number passed in may mean another row afterwards.
    rebuild();
}

int GridViewModel::sourceRow(int row) const
{
    if (row < 0)
        return -1;
    if (!grouped_)
        return row < int(rows_.size()) ? rows_[size_t(row)] : -1;
    return row < int(entries_.size()) ? entries_[size_t(row)].sourceRow : -1;
}

int GridViewModel::rowOfSource(int sourceRow) const
{
    return sourceRow >= 0 && sourceRow < int(rowOfSource_.size()) ? rowOfSource_[size_t(sourceRow)] : -1;
}

int GridViewModel::dataRowNumber(int row) const
{
    // Also rejects rows out of range, which the loop below depends on.
    if (sourceRow(row) < 0)
        return 0;
    if (!grouped_)
        return row + 1;
    // Headings are skipped by counting from the top, so the cost grows with the row. With heading,
    // data, data, heading, data, row 4 is number 3.
    int number = 0;
    for (int i = 0; i <= row; ++i)
        number += entries_[size_t(i)].sourceRow >= 0 ? 1 : 0;
    return number;
}

int GridViewModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return grouped_ ? int(entries_.size()) : int(rows_.size());
}

int GridViewModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !source_ ? 0 : source_->columnCount();
}

QVariant GridViewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (isGroupRow(index.row())) {
        const Group &group = groups_[size_t(entries_[size_t(index.row())].group)];
        switch (role) {
        case GroupRowRole: return true;
        case ExpandedRole: return isExpanded(index.row());
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // The caption is given for the first column alone; the heading's other cells are
            // empty.
            if (index.column() != 0)
                return {};
            // All three texts go into one arg() call, so a "%1" inside a value is not taken for a
            // placeholder. The result reads like "City : Rome (3)".
            return QStringLiteral("%1 : %2 (%3)")
                .arg(source_->headerData(group.column, Qt::Horizontal).toString(), text(group.firstRow, group.column),
                     QString::number(group.count));
        default: return {};
        }
    }
    // Answered here because the source model does not need to know this role.
    if (role == GroupRowRole)
        return false;
    const int row = sourceRow(index.row());
    // Just the row is translated, as columns have the same numbers in both models.
    return row < 0 ? QVariant() : source_->index(row, index.column()).data(role);
}

QVariant GridViewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!source_)
        return {};
    return source_->headerData(section, orientation, role);
}

Qt::ItemFlags GridViewModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace ui
