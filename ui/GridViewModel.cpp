#include "ui/GridViewModel.h"

#include "db/PgQuery.h"
#include "ui/DataSetModel.h"

#include <QHash>
#include <algorithm>

namespace ui {

GridViewModel::GridViewModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void GridViewModel::setSourceDataSet(DataSetModel *model)
{
    source_ = model;
    connect(source_, &QAbstractItemModel::modelReset, this, &GridViewModel::rebuild);
    connect(source_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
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
    sortColumn_ = column;
    sortOrder_ = order;
    rebuild();
}

void GridViewModel::rebuild()
{
    beginResetModel();
    const int total = source_ ? source_->rowCount() : 0;
    rows_.clear();
    entries_.clear();
    groups_.clear();
    rowOfSource_.assign(size_t(total), -1);

    // Filter: every filtered column must contain its text.
    std::vector<int> kept;
    kept.reserve(size_t(total));
    for (int row = 0; row < total; ++row) {
        bool accepted = true;
        for (auto filter = filters_.cbegin(); filter != filters_.cend() && accepted; ++filter)
            accepted = text(row, filter.key()).contains(filter.value(), Qt::CaseInsensitive);
        if (accepted)
            kept.push_back(row);
    }

    // Sort: letter case ignored, the query's order kept among equal values.
    if (sortColumn_ >= 0 && source_ && source_->fieldIndexOf(sortColumn_) >= 0) {
        std::vector<std::pair<QString, int>> keyed;
        keyed.reserve(kept.size());
        for (int row : kept)
            keyed.emplace_back(text(row, sortColumn_), row);
        std::stable_sort(keyed.begin(), keyed.end(), [this](const auto &a, const auto &b) {
            const int c = QString::compare(a.first, b.first, Qt::CaseInsensitive);
            return sortOrder_ == Qt::AscendingOrder ? c < 0 : c > 0;
        });
        for (size_t i = 0; i < kept.size(); ++i)
            kept[i] = keyed[i].second;
    }
    dataRows_ = int(kept.size());

    grouped_ = !groupColumns_.isEmpty();
    if (!grouped_) {
        rows_ = std::move(kept);
        for (int i = 0; i < int(rows_.size()); ++i)
            rowOfSource_[size_t(rows_[size_t(i)])] = i;
    } else {
        appendGroups(kept, 0, QString());
        for (int i = 0; i < int(entries_.size()); ++i) {
            if (entries_[size_t(i)].sourceRow >= 0)
                rowOfSource_[size_t(entries_[size_t(i)].sourceRow)] = i;
        }
    }
    endResetModel();
    Q_EMIT rowsRebuilt();
}

void GridViewModel::appendGroups(const std::vector<int> &rows, int level, const QString &path)
{
    if (level >= groupColumns_.size()) {
        for (int row : rows)
            entries_.push_back({row, -1});
        return;
    }
    // Groups in the order of their values, letter case ignored; rows keep their order.
    const int column = groupColumns_[level];
    std::vector<std::pair<QString, std::vector<int>>> buckets;
    QHash<QString, size_t> bucketOf;
    for (int row : rows) {
        const QString value = text(row, column);
        const QString key = value.toCaseFolded();
        auto found = bucketOf.constFind(key);
        if (found == bucketOf.constEnd()) {
            found = bucketOf.insert(key, buckets.size());
            buckets.emplace_back(value, std::vector<int>{});
        }
        buckets[*found].second.push_back(row);
    }
    std::stable_sort(buckets.begin(), buckets.end(), [](const auto &a, const auto &b) {
        return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
    });
    for (const auto &[value, members] : buckets) {
        const QString key = path + QChar(0x1F) + value.toLower();
        groups_.push_back({column, value, key, int(members.size())});
        entries_.push_back({-1, int(groups_.size()) - 1});
        if (!collapsed_.contains(key))
            appendGroups(members, level + 1, key);
    }
}

bool GridViewModel::isGroupRow(int row) const
{
    return grouped_ && row >= 0 && row < int(entries_.size()) && entries_[size_t(row)].sourceRow < 0;
}

bool GridViewModel::isExpanded(int row) const
{
    return isGroupRow(row) && !collapsed_.contains(groups_[size_t(entries_[size_t(row)].group)].key);
}

void GridViewModel::setExpanded(int row, bool expanded)
{
    if (!isGroupRow(row) || isExpanded(row) == expanded)
        return;
    const QString key = groups_[size_t(entries_[size_t(row)].group)].key;
    if (expanded)
        collapsed_.remove(key);
    else
        collapsed_.insert(key);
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
    if (sourceRow(row) < 0)
        return 0;
    if (!grouped_)
        return row + 1;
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
            if (index.column() != 0)
                return {};
            return QStringLiteral("%1 : %2 (%3)")
                .arg(source_->headerData(group.column, Qt::Horizontal).toString(), group.value,
                     QString::number(group.count));
        default: return {};
        }
    }
    if (role == GroupRowRole)
        return false;
    const int row = sourceRow(index.row());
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
