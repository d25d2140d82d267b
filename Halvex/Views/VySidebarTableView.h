#pragma once

#include <QString>
#include <QTableView>

#include <vector>

class QMenu;
class QMimeData;
class VySidebarTableModel;
class VyHighlightedTableCellView;

// Where a drop lands: on a row, or in the gap above it.
enum class VyTableViewDropOperation { on, above };

// The sidebar's side of a table's drags, as a table's data source.
class VySidebarTableDragSource {
public:
    virtual ~VySidebarTableDragSource() = default;
    // Puts the rows (ascending) on the drag's data; false refuses the drag.
    virtual bool tableViewWriteRows(const std::vector<int>& rows, QMimeData& data) = 0;
    // The operation for a drop proposed at `row`/`operation`, which it may
    // retarget; Qt::IgnoreAction refuses it. `source` is the drag's source
    // widget (null for drags from other programs and for synthetic drops).
    virtual Qt::DropAction tableViewValidateDrop(const QMimeData& data, const QObject* source, int& row,
                                                 VyTableViewDropOperation& operation) = 0;
    virtual bool tableViewAcceptDrop(const QMimeData& data, int row, VyTableViewDropOperation operation) = 0;
};

// The sidebar's table: one column of rows over a VySidebarTableModel, each
// drawn by one VyHighlightedTableCellView set up for the row as it is painted
// (a row has no widget of its own, so it costs nothing until it is shown),
// row selection, batched updates, and drags of rows through a
// VySidebarTableDragSource. A row whose name is edited gets a cell view of
// its own while the edit lasts.
class VySidebarTableView : public QTableView {
    Q_OBJECT

public:
    explicit VySidebarTableView(QWidget* parent = nullptr);

    VySidebarTableModel* rowsModel() const { return model_; }
    void setDragSource(VySidebarTableDragSource* source) { dragSource_ = source; }

    // A token that only this table's drags carry, for drops that arrive
    // without a source.
    const QString& dragToken() const { return dragToken_; }

    // The row most recently selected (the current row when it is selected,
    // else the largest selected row); -1 without a selection.
    int selectedRow() const;
    std::vector<int> selectedRowIndexes() const;
    int numberOfRows() const;
    // Selects exactly these rows (existing ones); the current row becomes the
    // largest.
    void selectRowIndexes(const std::vector<int>& rows, bool extend = false);
    void deselectAll();
    void scrollRowToVisible(int row);
    // The context menu (not owned).
    QMenu* menu() const { return menu_; }
    void setMenu(QMenu* menu) { menu_ = menu; }

    // Removes these rows (ascending) and then makes entries[i] row
    // inserted[i] (ascending, the rows they will have), in one batch. The
    // rows that stay keep their selection, and the current row follows its
    // row (to the nearest row that stays when it goes). Runs of adjacent rows
    // go and come as one change each; past kMostRunsChangedInPlace runs, the
    // rows are replaced at once instead (Qt's table header does work for
    // every row for each run removed), unless a row is being edited.
    void changeRows(const std::vector<int>& removed, const std::vector<int>& inserted,
                    const QVariantList& entries);
    static constexpr std::size_t kMostRunsChangedInPlace = 64;

    // Changes between these calls reach the screen at once, when the
    // outermost endUpdates runs.
    void beginUpdates();
    void endUpdates();
    bool isUpdating() const { return updateDepth_ > 0; }

    // Moves rows the way a drop places them: walks the rows from the largest
    // down, so they end as one block in their order before the row that was
    // at `target` (at the end when it was the count).
    void moveRowsAtIndexesToIndex(const std::vector<int>& rows, int target);

    // The cell view of a row whose name is being edited; null otherwise.
    VyHighlightedTableCellView* cellViewAtRow(int row) const;
    // The cell view that draws `row`, set up as the row is drawn now: its
    // entry, and the dark style while it is selected. Null for no such row.
    VyHighlightedTableCellView* drawnCellViewAtRow(int row);
    // Where a drop at `pos` (viewport coordinates) is proposed.
    void proposedDropAt(const QPoint& pos, int& row, VyTableViewDropOperation& operation) const;

signals:
    // Double-click on a row.
    void doubleAction();
    // The name of the entry in `row` was edited in place.
    void rowNameDidEndEditing(int row, const QString& name);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    class RowDelegate;

    bool validateDrag(QDropEvent* event);
    void replaceRows(const std::vector<int>& removed, const std::vector<int>& inserted,
                     const QVariantList& entries);

    VySidebarTableModel* model_;
    RowDelegate* rowDelegate_;
    VySidebarTableDragSource* dragSource_ = nullptr;
    QString dragToken_;
    int updateDepth_ = 0;
    int dropIndicatorRow_ = -1;
    QMenu* menu_ = nullptr;
};
