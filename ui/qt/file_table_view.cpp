/*
 * Shows the files as a table whose cells are fetched from a data source only when they are needed.
 * TableModel asks for a cell the first time it is read and keeps the answer; CellDelegate takes
 * that same cell from the model and draws it as text or picture; FileTableView drops the kept
 * cells of rows that leave the viewport. When the data changes, the view's reloadData(),
 * reloadCells() or insertRows() must be called, or old cells and an old row count stay in use.
 * Selection changes are reported to the data source, except those blocked while rows are reloaded
 * or inserted.
 */
#include "ui/qt/file_table_view.h"

#include "ui/qt/appearance.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolTip>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Every text cell is drawn in this size; the description gives no other.
constexpr double CellFontSize = 12;
// Space between a text and the cell's edges, so that neighbouring columns do not touch.
constexpr int TextPadding = 6;

QFont cellFont() {
    return systemFont(CellFontSize);
}

/// `text` broken between words into as many lines of `width` as `lines` allows; what does not fit
/// ends the last line at a word, followed by "…". A single word wider than a line loses its middle.
QStringList wordLines(const QString& text, const QFontMetrics& metrics, int width, int lines) {
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList result;
    QString line;
    qsizetype next = 0;
    // Each turn either adds a word to the line or closes the line. With room for 10 equal
    // characters and 2 lines, \"uno dos tres cuatro\" gives \"uno dos\", since adding \"tres\"
    // would make 12, then \"tres\", and the ellipsis step below turns that into \"tres…\".
    while (next < words.size() && result.size() < lines) {
        const QString candidate = line.isEmpty() ? words.at(next) : line + QLatin1Char(' ') + words.at(next);
        if (metrics.horizontalAdvance(candidate) <= width) {
            line = candidate;
            ++next;
            continue;
        }
        // An empty line means that the word alone is too wide. It is shortened and counted as
        // used; otherwise the same word would fill every line that is left.
        if (line.isEmpty()) {
            line = metrics.elidedText(words.at(next), Qt::ElideMiddle, width);
            ++next;
        }
        result.append(std::exchange(line, QString()));
    }
    // Holds the last line when the words ran out first. When the lines ran out first, `line` is
    // already empty.
    if (!line.isEmpty() && result.size() < lines)
        result.append(line);
    if (next < words.size() && !result.isEmpty()) {
        // Whole words and the ellipsis on the last line.
        QString last = result.takeLast();
        const QString ellipsis = QStringLiteral("…");
        // Drops words from the end until the ellipsis fits too. If not even one word fits beside
        // it, the line is the ellipsis alone.
        while (!last.isEmpty() && metrics.horizontalAdvance(last + ellipsis) > width) {
            const qsizetype space = last.lastIndexOf(QLatin1Char(' '));
            last = space > 0 ? last.left(space) : QString();
        }
        result.append(last + ellipsis);
    }
    return result;
}

/// A tool tip as rich text, so that Qt wraps it to a width that stays on the screen.
QString wrappedToolTip(const QString& text) {
    return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace

TableModel::TableModel(QList<ColumnDescription> columns, TableDataSource* dataSource, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)), dataSource_(dataSource) {
    // The count is kept rather than asked for each time, so that it changes only between the begin
    // and end signals the views rely on. No data source, or a negative count, means an empty
    // table.
    rows_ = dataSource_ ? std::max(0, dataSource_->numberOfRows()) : 0;
}

int TableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells in a table have no children.
    return parent.isValid() ? 0 : rows_;
}

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

// Returns the kept cell, asking the data source on the first read. \"No cell\" is an answer too
// and is kept like the others, so it is not asked for again at every repaint. The pointer leads
// into the cache: use it before anything adds or removes cells, including another call for a
// different index.
const TableCell* TableModel::cell(const QModelIndex& index) const {
    if (!dataSource_ || !index.isValid() || index.row() >= rows_ || index.column() >= columns_.size())
        return nullptr;
    const quint64 key = keyOf(index.row(), index.column());
    auto found = cells_.constFind(key);
    if (found == cells_.constEnd()) {
        auto answer = dataSource_->cellForColumn(columns_.at(index.column()).identifier, index.row());
        found = cells_.insert(key, std::move(answer));
    }
    return found->has_value() ? &**found : nullptr;
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    // Other roles are turned away before cell() is called, so that they never cause a question to
    // the data source.
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::FontRole &&
        role != Qt::ForegroundRole)
        return {};
    const TableCell* answer = cell(index);
    if (!answer)
        return {};
    const bool picture = answer->kind == TableCell::Kind::Image;
    switch (role) {
    case Qt::DisplayRole:
        return picture ? QVariant() : QVariant(answer->text);
    case Qt::AccessibleTextRole:
        // A picture still to come is announced by the placeholder's text; one that has arrived has
        // no text of its own.
        return picture ? (answer->image.isNull() ? placeholderAccessibleText() : QString()) : answer->text;
    case Qt::FontRole:
        return picture ? QVariant() : QVariant(cellFont());
    case Qt::ForegroundRole:
        return picture ? QVariant()
                       : QVariant(colorForText(answer->color, QApplication::palette(), QPalette::Text));
    default:
        return {};
    }
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns_.size())
        return columns_.at(section).title;
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TableModel::reload() {
    // The cells and the count change inside the reset, so no view can pair old rows with new ones.
    // The reset also clears the selection, which FileTableView::reloadData() puts back.
    beginResetModel();
    cells_.clear();
    rows_ = dataSource_ ? std::max(0, dataSource_->numberOfRows()) : 0;
    endResetModel();
}

void TableModel::reloadCells(int row, const QList<int>& columns) {
    if (row < 0 || row >= rows_)
        return;
    for (int column : columns) {
        if (column < 0 || column >= columns_.size())
            continue;
        // Forgotten before the signal, so that the repaint it causes asks for the new cell instead
        // of finding the old one.
        cells_.remove(keyOf(row, column));
        emit dataChanged(index(row, column), index(row, column));
    }
}

void TableModel::takeInsertedRows(const QList<int>& rows) {
    // Cells are kept by row, and every row below the first new one moves: the few kept (only rows in
    // view are) are asked for again.
    cells_.clear();
    // One insertion per run of consecutive rows: the views move the rows below once per run.
    for (qsizetype i = 0; i < rows.size();) {
        // `rows` must be in ascending order and hold positions as they are after the insertion.
        // With 5 rows and {2, 3, 7}, the run 2–3 makes 7 rows, and 7 is then exactly the end of
        // the table, which becomes 8 rows long.
        const int first = rows.at(i);
        int last = first;
        while (++i < rows.size() && rows.at(i) == last + 1)
            last = rows.at(i);
        // A run that starts past the end is passed over, because Qt accepts an insertion only at
        // an existing row or right after the last. The inner loop has already moved `i`, so
        // `continue` goes on to the next run.
        if (first < 0 || first > rows_)
            continue;
        beginInsertRows({}, first, last);
        rows_ += last - first + 1;
        endInsertRows();
    }
}

void TableModel::keepOnlyRows(int first, int last) {
    // Both ends are included, so a range of 0 to -1 empties the cache. The row is in the upper 32
    // bits of the key.
    cells_.removeIf([first, last](const auto& entry) {
        const int row = int(entry.key() >> 32);
        return row < first || row > last;
    });
}

// The base sizes stay as they were given, for setRowHeight() to scale from. The base height is at
// least 1 because it is a divisor there.
CellDelegate::CellDelegate(QSize imageBox, int rowHeight, QObject* parent)
    : QStyledItemDelegate(parent), baseImageBox_(imageBox), baseRowHeight_(std::max(1, rowHeight)),
      imageBox_(imageBox), rowHeight_(rowHeight), placeholder_(placeholderPhotoIcon()) {}

void CellDelegate::setRowHeight(int height) {
    rowHeight_ = height;
    // Scaled from the base box and not from the current one, so that rounding does not build up
    // over repeated changes. A 60 × 40 box for rows of 50 becomes 90 × 60 for rows of 75, and
    // returns to exactly 60 × 40.
    imageBox_ = (QSizeF(baseImageBox_) * (double(height) / baseRowHeight_)).toSize();
}

void CellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    // No initStyleOption(): it would read every role of the index, and each role is the same cell.
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The panel, with the selection's fill, goes first because the content is drawn over it. A
    // cell without content ends with the panel alone.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);

    const auto* model = qobject_cast<const TableModel*>(index.model());
    const TableCell* cell = model ? model->cell(index) : nullptr;
    if (!cell)
        return;
    if (cell->kind == TableCell::Kind::Image) {
        paintPicture(painter, option.rect, cell->image);
        return;
    }

    // The palette is set to the group that matches the item's state before any colour is read,
    // because color() and colorForText() read from the current group. Disabled goes before active
    // or inactive.
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                               : QPalette::Inactive;
    QPalette palette = option.palette;
    palette.setCurrentColorGroup(group);
    // On the selection's fill a coloured text would lose its contrast.
    const QColor colour = (option.state & QStyle::State_Selected)
                              ? palette.color(QPalette::HighlightedText)
                              : colorForText(cell->color, palette, QPalette::Text);
    const QFont font = cellFont();
    const QFontMetrics metrics(font);
    const QRect textRect = option.rect.adjusted(TextPadding, 0, -TextPadding, 0);
    // A text that breaks between words gets as many lines as fit the row: 3 for a height of 50 and
    // a line spacing of 16. It gets at least one, so a very low row still shows something.
    const QString text = cell->breaksBetweenWords
                             ? wordLines(cell->text, metrics, textRect.width(),
                                         std::max(1, textRect.height() / std::max(1, metrics.lineSpacing())))
                                   .join(QLatin1Char('\n'))
                             : metrics.elidedText(cell->text, Qt::ElideMiddle, textRect.width());

    painter->save();
    painter->setFont(font);
    painter->setPen(colour);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
}

void CellDelegate::paintPicture(QPainter* painter, const QRect& cellRect, const QImage& image) const {
    QRect box(QPoint(), imageBox_);
    box.moveCenter(cellRect.center());
    if (image.isNull()) {
        placeholder_.paint(painter, box, Qt::AlignCenter);
        return;
    }
    // Scaling a thumbnail at every repaint would cost more than the rest of the row: keep the result,
    // bounded by Qt's pixmap cache and keyed by the picture's own identity.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The box and the ratio are part of the key, so a new row height or a screen of another
    // density gets its own scaling instead of stretching an old one.
    const QString key = QStringLiteral("quelmar-cell-%1-%2x%3-%4")
                            .arg(image.cacheKey())
                            .arg(box.width())
                            .arg(box.height())
                            .arg(ratio);
    QPixmap fitted;
    if (!QPixmapCache::find(key, &fitted)) {
        fitted = QPixmap::fromImage(
            image.scaled(box.size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        fitted.setDevicePixelRatio(ratio);
        QPixmapCache::insert(key, fitted);
    }
    // The picture keeps its proportions and may leave part of the box free, so it is centred. A
    // 300 × 200 image in a 60 × 60 box at a ratio of 2 is scaled to 120 × 80 pixels, takes 60 × 40
    // on screen and leaves 10 above and below.
    QRect target(QPoint(), fitted.deviceIndependentSize().toSize());
    target.moveCenter(box.center());
    painter->drawPixmap(target, fitted);
}

QSize CellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {imageBox_.width(), rowHeight_};
}

bool CellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                             const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const auto* model = qobject_cast<const TableModel*>(index.model());
    const TableCell* cell = model ? model->cell(index) : nullptr;
    // The room is that of paint(), with the padding taken off both sides. The text is measured as
    // one line, so a text broken over several lines also gets a tool tip when it is longer than
    // the column is wide.
    const int room = option.rect.width() - 2 * TextPadding;
    if (cell && cell->kind == TableCell::Kind::Text &&
        QFontMetrics(cellFont()).horizontalAdvance(cell->text) > room)
        QToolTip::showText(event->globalPos(), wrappedToolTip(cell->text), view, option.rect);
    else
        QToolTip::hideText();
    return true;
}

FileTableView::FileTableView(const MainWindowDescription& description, QWidget* parent)
    : QTableView(parent), model_(new TableModel(description.columns, description.dataSource, this)),
      dataSource_(description.dataSource), openRequested_(description.tableDoubleAction) {
    // The model comes first: it gives the header the sections that are sized below, and setModel()
    // creates the selection model that is connected further down.
    setModel(model_);
    setItemDelegate(new CellDelegate(description.imageCellSize, description.rowHeight, this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves on to the next control instead of from cell to cell: the rows are the unit here.
    setTabKeyNavigation(false);
    setAlternatingRowColors(true);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTextElideMode(Qt::ElideMiddle);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Columns fit the width: the name column takes what the others leave.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    QHeaderView* rows = verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(1);
    // Rows have one common height, the default section size; setRowHeight() changes them all
    // through it.
    rows->setDefaultSectionSize(description.rowHeight);
    rows->setSectionResizeMode(QHeaderView::Fixed);

    QHeaderView* header = horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 0; column < description.columns.size(); ++column) {
        const ColumnDescription& described = description.columns.at(column);
        header->resizeSection(column, described.width);
        // A column that follows the table's width ignores the width set above and takes the free
        // space; the others start at theirs and can be dragged.
        header->setSectionResizeMode(column, described.followsTableWidth ? QHeaderView::Stretch
                                                                         : QHeaderView::Interactive);
    }

    // Also fires for selections made by the program, such as selectRows(). Code that must not
    // report a change blocks the selection model's signals.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (dataSource_)
            dataSource_->tableSelectionDidChange();
    });
    connect(this, &QAbstractItemView::doubleClicked, this, [action = description.tableDoubleAction] {
        if (action)
            action();
    });
}

void FileTableView::reloadData() {
    // A reset forgets the selection without a word; the rows that still exist stay selected, and the
    // data source hears of it only when some selected rows are gone.
    std::vector<std::pair<int, int>> selectedRanges;
    // Kept as plain row numbers, since the reset makes the model's indexes invalid.
    for (const QItemSelectionRange& range : selectionModel()->selection())
        selectedRanges.emplace_back(range.top(), range.bottom());
    const int currentRow = currentIndex().row();

    model_->reload();

    const int rows = model_->rowCount();
    const int lastColumn = model_->columnCount() - 1;
    QItemSelection kept;
    bool lost = false;
    for (const auto& [top, bottom] : selectedRanges) {
        // With rows 8 to 11 selected and 10 rows left, 8 and 9 are selected again and `lost` is
        // set, so the data source is told once, at the end.
        lost = lost || bottom >= rows;
        if (top < rows)
            kept.select(model_->index(top, 0), model_->index(std::min(bottom, rows - 1), lastColumn));
    }
    {
        // The block also keeps the view from hearing of the restored selection, which is why the
        // whole viewport is updated afterwards. It ends before the data source is told.
        const QSignalBlocker quiet(selectionModel());
        selectionModel()->select(kept, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the keyboard's row without touching the selection just restored.
        if (currentRow >= 0 && currentRow < rows)
            selectionModel()->setCurrentIndex(model_->index(currentRow, 0), QItemSelectionModel::NoUpdate);
    }
    viewport()->update();
    if (lost && dataSource_)
        dataSource_->tableSelectionDidChange();
}

void FileTableView::reloadCells(int row, const QList<int>& columns) {
    model_->reloadCells(row, columns);
}

void FileTableView::insertRows(const QList<int>& rows) {
    {
        // The selection moves with its rows: the same files stay selected, which is no change to report.
        const QSignalBlocker quiet(selectionModel());
        // The selection model still follows the insertion, because only the signals it sends are
        // blocked, not those it receives.
        model_->takeInsertedRows(rows);
    }
    viewport()->update();
}

QList<int> FileTableView::selectedRows() const {
    QList<int> rows;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.append(row);
    // Ranges come in the order they were selected, not from top to bottom, so the rows are sorted
    // and any repeated one is dropped.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void FileTableView::selectRows(const QList<int>& rows, bool extendSelection) {
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    const int count = model_->rowCount();
    const int lastColumn = model_->columnCount() - 1;
    QItemSelection selection;
    // One range per run of consecutive rows, so that selecting every row is one range, not thousands.
    for (qsizetype i = 0; i < sorted.size();) {
        const int first = sorted.at(i);
        int last = first;
        // `<=` also takes in repeated rows: {3, 3, 4, 9} gives the ranges 3–4 and 9.
        while (++i < sorted.size() && sorted.at(i) <= last + 1)
            last = sorted.at(i);
        // Each run is cut to the rows that exist, and one that lies wholly outside is left out.
        const int top = std::max(first, 0);
        const int bottom = std::min(last, count - 1);
        if (top <= bottom)
            selection.append(QItemSelectionRange(model_->index(top, 0), model_->index(bottom, lastColumn)));
    }
    // Without extending, an empty list clears the selection.
    const auto command = extendSelection ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect;
    selectionModel()->select(selection, command | QItemSelectionModel::Rows);
}

void FileTableView::deselectAll() {
    selectionModel()->clearSelection();
}

void FileTableView::showRow(int row) {
    if (row < 0 || row >= model_->rowCount())
        return;
    const QModelIndex index = model_->index(row, 0);
    // The row becomes the keyboard's current one, but the selection stays as it is.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    scrollTo(index);
}

void FileTableView::setEmptyText(const QString& text) {
    if (text == emptyText_)
        return;
    // A screen reader hears why the table is empty where it would hear what the table holds.
    if (emptyText_.isEmpty())
        describedAs_ = accessibleDescription();
    emptyText_ = text;
    setAccessibleDescription(text.isEmpty() ? describedAs_ : text);
    viewport()->update();
}

void FileTableView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // Qt repaints the current cell, but the focus frame drawn in paintEvent() runs along the whole
    // row. Both rows are updated in full, or pieces of the old frame would stay behind.
    for (const QModelIndex& index : {previous, current}) {
        if (index.isValid())
            viewport()->update(visualRect(model_->index(index.row(), 0))
                                   .united(visualRect(model_->index(index.row(), model_->columnCount() - 1))));
    }
}

// Typing does not search: the base class would compare the display texts row by row and so fetch
// cells that are far out of view.
void FileTableView::keyboardSearch(const QString&) {}

void FileTableView::setRowHeight(int height) {
    // The delegate and the header must change together, or the pictures would no longer match the
    // rows. A new height also changes which rows are in view, so the cache is trimmed afterwards.
    if (auto* cells = qobject_cast<CellDelegate*>(itemDelegate()))
        cells->setRowHeight(height);
    verticalHeader()->setDefaultSectionSize(height);
    forgetRowsOutOfView();
    viewport()->update();
}

void FileTableView::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Ctrl+Space keeps its meaning of adding or removing the current row.
    if (modifiers == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (openRequested_ && currentIndex().isValid()) {
                // The action is given no row, so a current row outside the selection becomes the
                // selection first. If it is already part of one, the whole selection stays.
                if (!selectionModel()->isRowSelected(currentIndex().row(), QModelIndex()))
                    selectionModel()->select(currentIndex(),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                openRequested_();
            }
            return;
        case Qt::Key_Delete:
            if (deleteRequested_)
                deleteRequested_();
            // Consumed even when there is nothing to call, like Return and Space above, so the
            // base class does not act on it.
            return;
        default:
            break;
        }
    }
    QTableView::keyPressEvent(event);
}

void FileTableView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    if (model_->rowCount() == 0 && !emptyText_.isEmpty()) {
        QPainter painter(viewport());
        painter.setFont(systemFont(13));
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(viewport()->rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap,
                         emptyText_);
        return;
    }
    // The cells draw no focus of their own: one frame around the whole current row shows where the
    // keyboard is.
    if (!hasFocus() || !currentIndex().isValid())
        return;
    const int row = currentIndex().row();
    const QRect first = visualRect(model_->index(row, 0));
    const QRect last = visualRect(model_->index(row, model_->columnCount() - 1));
    const QRect frame = first.united(last).adjusted(1, 1, -1, -1);
    // Nothing to draw when the row is scrolled out of view or the area being repainted does not
    // touch it.
    if (!frame.isValid() || !frame.intersects(event->rect()))
        return;
    // On the selection's fill the frame takes the colour of selected text, elsewhere the selection's.
    const bool selected = selectionModel()->isRowSelected(row, QModelIndex());
    QPainter painter(viewport());
    painter.setPen(QPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    // The 2-pixel pen straddles the line, so the frame was drawn in by a pixel on each side to
    // stay inside its row. The last adjustment is needed because drawRect() reaches one pixel past
    // the width and height it is given.
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
}

void FileTableView::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    // After the base class, because rowAt() must see the new scroll position.
    forgetRowsOutOfView();
}

void FileTableView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    forgetRowsOutOfView();
}

void FileTableView::forgetRowsOutOfView() {
    const int first = rowAt(0);
    // No row at the top means that the table shows none, so no cell is kept.
    if (first < 0) {
        model_->keepOnlyRows(0, -1);
        return;
    }
    // Below the last row rowAt() gives -1. With 3 rows of 50 in a viewport 400 high, the bottom
    // has no row, and rows 0 to 2 are kept.
    const int last = rowAt(viewport()->height() - 1);
    model_->keepOnlyRows(first, last < 0 ? model_->rowCount() - 1 : last);
}
