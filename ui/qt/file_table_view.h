#pragma once

#include "ui/toolkit.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStyledItemDelegate>
#include <QTableView>

#include <optional>

/// Presents a TableDataSource to Qt's views. The data source may hold tens of thousands of rows,
/// and a cell can cost it a disk access or a thumbnail request, so the model asks only for the cells
/// that are drawn, once each: a cell is kept from the first time it is needed until it is reloaded or
/// its row leaves the view (then it is asked again if it comes back, as a table that makes its cell
/// views on demand would). Every role Qt asks for comes from that one answer.
class TableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    TableModel(QList<ColumnDescription> columns, TableDataSource* dataSource, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const ColumnDescription& column(int column) const { return columns_.at(column); }
    /// The data source's answer for the cell; null when it has none.
    const TableCell* cell(const QModelIndex& index) const;

    /// Asks for the number of rows again and forgets every cell.
    void reload();
    /// Forgets these cells of one row and has the views draw them again.
    void reloadCells(int row, const QList<int>& columns);
    /// Takes in rows the data source has added at these places (ascending, in the new rows).
    void takeInsertedRows(const QList<int>& rows);
    /// Forgets the cells of the rows outside `first`..`last`.
    void keepOnlyRows(int first, int last);

private:
    static quint64 keyOf(int row, int column) { return (quint64(quint32(row)) << 32) | quint32(column); }

    QList<ColumnDescription> columns_;
    TableDataSource* dataSource_;
    int rows_ = 0;
    mutable QHash<quint64, std::optional<TableCell>> cells_;
};

/// Draws a cell from the data source's one answer: the picture scaled to fit the image box, or the
/// text in the table's font and the cell's colour, losing its middle when it is too long.
class CellDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    CellDelegate(QSize imageBox, int rowHeight, QObject* parent = nullptr);

    /// The picture keeps its proportion to the row.
    void setRowHeight(int height);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    /// A text cut to fit its column shows the whole of it as a tool tip.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    void paintPicture(QPainter* painter, const QRect& cellRect, const QImage& image) const;

    const QSize baseImageBox_;
    const int baseRowHeight_;
    QSize imageBox_;
    int rowHeight_;
    QIcon placeholder_;
};

/// The file table: rows selectable one by one, by ranges (Shift) and by toggling (Ctrl). Tab leaves
/// it; Return or Space opens the current row like a double click; Delete asks for `deleteRequested`.
class FileTableView final : public QTableView, public Table {
    Q_OBJECT

public:
    explicit FileTableView(const MainWindowDescription& description, QWidget* parent = nullptr);

    TableModel* tableModel() const { return model_; }

    /// Keeps the selected rows that still exist.
    void reloadData() override;
    void reloadCells(int row, const QList<int>& columns) override;
    void insertRows(const QList<int>& rows) override;
    QList<int> selectedRows() const override;
    void selectRows(const QList<int>& rows, bool extendSelection) override;
    void deselectAll() override;
    void showRow(int row) override;
    void setEmptyText(const QString& text) override;
    const QString& emptyText() const { return emptyText_; }

    /// Typing does nothing: searching by text would ask the data source for every row.
    void keyboardSearch(const QString& search) override;

    /// Run by the Delete key; the window decides whether anything may be deleted now.
    void setDeleteRequested(Action action) { deleteRequested_ = std::move(action); }
    /// Rows are this high from now on; the description's height is the one to start with.
    void setRowHeight(int height);

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    /// The focus frame spans the row: both rows it leaves and enters are drawn again whole.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void forgetRowsOutOfView();

    TableModel* model_;
    TableDataSource* dataSource_;
    Action openRequested_;
    Action deleteRequested_;
    QString emptyText_;
    QString describedAs_;
};
