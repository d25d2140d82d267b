/*
 * Holds the sidebar's entries as a QVariantList, one per row, and changes them only through
 * resets, insertions, removals, moves and single-row reloads, each wrapped in Qt's begin/end
 * notifications so attached views stay in step. Free helpers read and write a named value on an
 * entry of any supported kind (map, hash, gadget, QObject pointer, or a plain string under "name")
 * and split an ascending row list into runs of adjacent rows. The batch methods use those runs so
 * each run reaches the views as one notification. data exposes the whole entry under
 * ObjectValueRole and its name as accessible text.
 */
#include "Halvex/Views/VySidebarTableModel.h"

#include <QMetaProperty>
#include <QMetaType>
#include <QObject>

#include <algorithm>

namespace {

const QString kNameKey = QStringLiteral("name");

// The properties of a gadget (a registered value type with Q_GADGET).
const QMetaObject* gadgetMetaObject(const QVariant& object) {
    const QMetaType type = object.metaType();
    if (!(type.flags() & QMetaType::IsGadget)) return nullptr;
    return type.metaObject();
}

} // namespace

// A run starts at the first row and wherever a row is not one more than the one before it; for
// example rows {2,3,4,7,9,10} give runs (0,3), (3,4) and (4,6). Duplicates are never adjacent, so
// {3,3} gives two runs, and an empty list gives none.
std::vector<std::pair<std::size_t, std::size_t>> vyRowRuns(const std::vector<int>& rows) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i == 0 || rows[i - 1] + 1 != rows[i])
            runs.emplace_back(i, i + 1);
        else
            runs.back().second = i + 1;
    }
    return runs;
}

// Kinds are tried in order: map and hash by exact type, then a gadget's property, then a QObject's
// property. An unknown property, a missing key or a null object pointer gives an invalid QVariant.
QVariant vyValueForKey(const QVariant& object, const QString& key) {
    if (!object.isValid()) return {};
    if (object.metaType() == QMetaType::fromType<QVariantMap>()) return object.toMap().value(key);
    if (object.metaType() == QMetaType::fromType<QVariantHash>()) return object.toHash().value(key);
    if (const QMetaObject* meta = gadgetMetaObject(object)) {
        const int i = meta->indexOfProperty(key.toUtf8().constData());
        return i < 0 ? QVariant() : meta->property(i).readOnGadget(object.constData());
    }
    if (object.metaType().flags() & QMetaType::PointerToQObject) {
        const QObject* o = object.value<QObject*>();
        return o ? o->property(key.toUtf8().constData()) : QVariant();
    }
    if (key == kNameKey && object.canConvert<QString>()) return object.toString();
    return {};
}

// A map or hash is held by value, so it is copied, changed and stored back into `object`; a gadget
// is written through data(), which detaches the variant's own copy; a QObject's property changes
// the one object that every copy of the pointer shares.
bool vySetValueForKey(QVariant& object, const QString& key, const QVariant& value) {
    if (!object.isValid()) return false;
    if (object.metaType() == QMetaType::fromType<QVariantMap>()) {
        QVariantMap map = object.toMap();
        map.insert(key, value);
        object = map;
        return true;
    }
    if (object.metaType() == QMetaType::fromType<QVariantHash>()) {
        QVariantHash hash = object.toHash();
        hash.insert(key, value);
        object = hash;
        return true;
    }
    if (const QMetaObject* meta = gadgetMetaObject(object)) {
        const int i = meta->indexOfProperty(key.toUtf8().constData());
        return i >= 0 && meta->property(i).writeOnGadget(object.data(), value);
    }
    if (object.metaType().flags() & QMetaType::PointerToQObject) {
        QObject* o = object.value<QObject*>();
        return o && o->setProperty(key.toUtf8().constData(), value);
    }
    // Unlike the reading side, which takes any entry convertible to text, only an entry that is
    // exactly a QString can have its name set.
    if (key == kNameKey && object.metaType() == QMetaType::fromType<QString>()) {
        object = value.toString();
        return true;
    }
    return false;
}

void VySidebarTableModel::reloadData(const QVariantList& rows) {
    beginResetModel();
    rows_ = rows;
    endResetModel();
}

void VySidebarTableModel::insertRow(int row, const QVariant& entry) {
    insertRowRange(row, {entry});
}

void VySidebarTableModel::removeRow(int row) {
    removeRowRange(row, 1);
}

// The list first grows by `entries.size()` placeholders so the copy has room, then the entries
// overwrite them from `row`; `row` must lie in 0..size.
void VySidebarTableModel::insertRowRange(int row, const QVariantList& entries) {
    if (entries.isEmpty()) return;
    beginInsertRows({}, row, row + static_cast<int>(entries.size()) - 1);
    rows_.insert(row, entries.size(), QVariant());
    std::copy(entries.begin(), entries.end(), rows_.begin() + row);
    endInsertRows();
}

// Rows `first` to `first + count - 1` must all exist.
void VySidebarTableModel::removeRowRange(int first, int count) {
    if (count <= 0) return;
    beginRemoveRows({}, first, first + count - 1);
    rows_.remove(first, count);
    endRemoveRows();
}

// Going from the last run keeps earlier row numbers valid: for {1,2,5} row 5 goes first, then rows
// 1–2; removing 1–2 first would shift row 5 to row 3.
void VySidebarTableModel::removeRowsAtIndexes(const std::vector<int>& rows) {
    const auto runs = vyRowRuns(rows);
    for (auto run = runs.rbegin(); run != runs.rend(); ++run)
        removeRowRange(rows[run->first], static_cast<int>(run->second - run->first));
}

// The rows are final positions, so filling them from the first run onward puts each earlier run in
// place before later ones count past it: rows {1,2,5} with entries {a,b,c} insert a,b at 1, then c
// at 5.
void VySidebarTableModel::insertRowsAtIndexes(const std::vector<int>& rows, const QVariantList& entries) {
    for (const auto& [begin, end] : vyRowRuns(rows))
        insertRowRange(rows[begin],
                       entries.mid(static_cast<qsizetype>(begin), static_cast<qsizetype>(end - begin)));
}

// Example: from 1 to 3 gives a destination of 4 for beginMoveRows, while QList::move takes the
// final index 3.
void VySidebarTableModel::moveRow(int from, int to) {
    if (from == to) return;
    // Qt names the destination before the move: one past `to` when moving down.
    const int destination = to > from ? to + 1 : to;
    beginMoveRows({}, from, from, {}, destination);
    rows_.move(from, to);
    endMoveRows();
}

// Only this one index is announced, so views keep their row count, selection and scroll position.
void VySidebarTableModel::reloadRow(int row, const QVariant& entry) {
    rows_[row] = entry;
    const QModelIndex i = index(row);
    emit dataChanged(i, i);
}

// A flat list: only the invisible root has rows.
int VySidebarTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant VySidebarTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const QVariant& entry = rows_[index.row()];
    switch (role) {
    case ObjectValueRole:
        return entry;
    case Qt::AccessibleTextRole:
        // The row's cell view draws the texts; the table itself draws none.
        return vyValueForKey(entry, kNameKey);
    default:
        return {};
    }
}

Qt::ItemFlags VySidebarTableModel::flags(const QModelIndex& index) const {
    // The invalid index is the root, so drops are accepted in the empty area as well as on rows.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    // Editable: the name is edited in the row (the view hands the new name
    // to the sidebar, which changes its entries and then this row).
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEditable;
}
