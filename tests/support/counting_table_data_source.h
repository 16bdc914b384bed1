#pragma once

// A table data source that answers made-up cells and counts what the table asks of it, to check
// that a view asks only for what it shows, once.

#include "ui/toolkit.h"

#include <QHash>
#include <QImage>
#include <QPair>
#include <QSet>

class CountingTableDataSource final : public TableDataSource {
public:
    explicit CountingTableDataSource(int rowCount = 0) : rows(rowCount) {}

    int rows = 0;
    /// Pictures of the "preview" column by row; a row without one gets the placeholder.
    QHash<int, QImage> pictures;
    int rowCountRequests = 0;
    int selectionChanges = 0;

    int numberOfRows() override {
        ++rowCountRequests;
        return rows;
    }

    std::optional<TableCell> cellForColumn(const QString& columnIdentifier, int row) override {
        ++requests_[{row, columnIdentifier}];
        if (row < 0 || row >= rows)
            return std::nullopt;
        TableCell cell;
        if (columnIdentifier == QLatin1String("preview")) {
            cell.kind = TableCell::Kind::Image;
            cell.image = pictures.value(row);
            return cell;
        }
        cell.text = textFor(columnIdentifier, row);
        cell.color = columnIdentifier == QLatin1String("state") ? TextColor::SystemGreen : TextColor::Label;
        return cell;
    }

    void tableSelectionDidChange() override { ++selectionChanges; }

    static QString textFor(const QString& columnIdentifier, int row) {
        return columnIdentifier + QLatin1Char(' ') + QString::number(row);
    }

    /// Times the cell was asked for.
    int requestsFor(int row, const QString& columnIdentifier) const {
        return requests_.value({row, columnIdentifier});
    }
    int totalRequests() const {
        int total = 0;
        for (int count : requests_)
            total += count;
        return total;
    }
    QSet<int> rowsAsked() const {
        QSet<int> asked;
        for (auto it = requests_.cbegin(); it != requests_.cend(); ++it)
            asked.insert(it.key().first);
        return asked;
    }
    void forgetRequests() { requests_.clear(); }

private:
    QHash<QPair<int, QString>, int> requests_;
};
