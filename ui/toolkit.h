#pragma once

// The window operations the controller relies on. The controller describes what it wants (texts,
// fonts, actions, alerts) and keeps the handles it gets back; ui/qt/ draws it with Qt Widgets, the
// tests record it. Every call and every callback happens on the main thread.

#include "files/alert_description.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

using Action = std::function<void()>;

enum class FontWeight { Regular, Medium, Semibold, Bold };
enum class TextColor { Label, SecondaryLabel, SystemGreen, SystemRed };

class Label {
public:
    virtual ~Label() = default;
    virtual void setText(const QString& text) = 0;
    virtual QString text() const = 0;
};

class Control {
public:
    virtual ~Control() = default;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    /// Shown when the pointer rests on the control, disabled or not; empty: none.
    virtual void setToolTip(const QString&) {}
};

class Checkbox : public Control {
public:
    virtual bool isOn() const = 0;
    /// Does not send the checkbox's action.
    virtual void setOn(bool on) = 0;
};

class PopUp : public Control {
public:
    virtual QString titleOfSelectedItem() const = 0;
};

class ProgressBar {
public:
    virtual ~ProgressBar() = default;
    virtual void setIndeterminate(bool indeterminate) = 0;
    virtual bool isIndeterminate() const = 0;
    virtual void setMaxValue(double value) = 0;
    virtual double maxValue() const = 0;
    virtual void setValue(double value) = 0;
    virtual double value() const = 0;
    virtual void startAnimation() = 0;
    virtual void stopAnimation() = 0;
    virtual bool isAnimating() const = 0;
};

/// One cell as the table's data source describes it: a picture (or the placeholder) for an image
/// column, a text with its colour for the others.
struct TableCell {
    enum class Kind { Image, Text };
    Kind kind = Kind::Text;
    QImage image; ///< null: the placeholder "Vista previa pendiente"
    QString text;
    TextColor color = TextColor::Label;
    /// A sentence rather than a name: too long for its cell, it breaks between words, never inside one.
    bool breaksBetweenWords = false;
};

class TableDataSource {
public:
    virtual ~TableDataSource() = default;
    virtual int numberOfRows() = 0;
    /// Asked each time the table needs the cell; absent for a row that does not exist.
    virtual std::optional<TableCell> cellForColumn(const QString& columnIdentifier, int row) = 0;
    /// Every change of the selection, by the user or by selectRows() and deselectAll().
    virtual void tableSelectionDidChange() = 0;
};

class Table {
public:
    virtual ~Table() = default;
    virtual void reloadData() = 0;
    /// Asks again for the cells of one row in the given columns only.
    virtual void reloadCells(int row, const QList<int>& columns) = 0;
    /// New rows have come in at these places of the data source (ascending, counted in the new
    /// rows); the rows already there keep their cells and their selection, moved down.
    virtual void insertRows(const QList<int>& rows) = 0;
    /// Ascending.
    virtual QList<int> selectedRows() const = 0;
    virtual void selectRows(const QList<int>& rows, bool extendSelection) = 0;
    virtual void deselectAll() = 0;
    /// Scrolls the row into view and makes it the one the keyboard is on; the selection stays.
    virtual void showRow(int row) = 0;
    /// What the table says while it has no rows; empty: nothing.
    virtual void setEmptyText(const QString& text) = 0;
};

/// The button pressed and, when the alert has one, the text of its field.
using AlertResponseHandler = std::function<void(int response, const QString& fieldText)>;

struct FolderChooserDescription {
    bool canChooseFiles = false;
    bool canChooseDirectories = true;
    bool canCreateDirectories = true;
    bool allowsMultipleSelection = false;
    QString directory;
    QString prompt;
};
/// The chosen folder's absolute path, absent when the chooser was cancelled.
using FolderChooserHandler = std::function<void(std::optional<QString> chosenPath)>;

struct LabelDescription {
    QString text;
    double size = 13;
    FontWeight weight = FontWeight::Regular;
    TextColor color = TextColor::Label;
};

struct ButtonDescription {
    QString title;
    Action action;
    bool redTint = false;
};

struct ColumnDescription {
    QString identifier;
    QString title;
    int width = 100;
    bool followsTableWidth = false; ///< resizes with the table; the user cannot drag its edge
};

/// Everything the main window shows, by role; the toolkit decides how it is drawn and laid out.
struct MainWindowDescription {
    QString title;
    QSize contentSize;
    QSize minimumSize;
    LabelDescription titleLabel, subtitleLabel, deviceLabel, statusLabel;
    LabelDescription destinationCaption, destinationLabel;
    ButtonDescription chooseDestinationButton, revealDestinationButton;
    LabelDescription summaryLabel;
    LabelDescription batchCaption;
    QStringList batchSizes;
    QString selectedBatchSize;
    Action batchSizeChanged; ///< the user chose another size
    /// Where the window stood when the program last ended, as mainWindowGeometry() gave it; empty or
    /// unusable: the window is centred at `contentSize`.
    QByteArray windowGeometry;
    QString deleteAfterImportTitle;
    QString deleteAfterImportToolTip;
    Action deleteAfterImportChanged;
    QList<ColumnDescription> columns;
    int rowHeight = 62;
    QSize imageCellSize;
    TableDataSource* dataSource = nullptr; ///< not owned
    Action tableDoubleAction;
    /// The window has become the one the user works in again, coming back from another program or
    /// from a sheet: what it shows of the disk may have changed meanwhile.
    Action windowDidBecomeKey;
    LabelDescription selectionHint;
    ButtonDescription selectAllButton, clearSelectionButton;
    QList<ButtonDescription> importRow; ///< in order: selection, batch, everything, preview
    QList<ButtonDescription> deleteRow; ///< in order: selection, imported, everything
    ButtonDescription stopButton;       ///< beside the progress bar
};

/// The handles of the views the controller changes after the window is built. The window owns them.
struct MainWindowViews {
    Label* deviceLabel = nullptr;
    Label* statusLabel = nullptr;
    Label* summaryLabel = nullptr;
    Label* destinationLabel = nullptr;
    Table* tableView = nullptr;
    PopUp* batchPopup = nullptr;
    Checkbox* deleteAfterImportCheckbox = nullptr;
    Control* importSelectionButton = nullptr;
    Control* importBatchButton = nullptr;
    Control* importAllButton = nullptr;
    Control* previewButton = nullptr;
    Control* deleteSelectionButton = nullptr;
    Control* deleteImportedButton = nullptr;
    Control* deleteAllButton = nullptr;
    ProgressBar* progress = nullptr;
    Control* chooseDestinationButton = nullptr;
    Control* stopButton = nullptr;
};

struct MenuItemDescription {
    QString title;    ///< empty: a separator
    QString shortcut; ///< a portable key sequence such as "Ctrl+Q"; empty for none
    Action action;
};

struct MenuDescription {
    QString title;
    QList<MenuItemDescription> items;
};

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() = 0;
    virtual bool applicationShouldTerminateAfterLastWindowClosed() = 0;
    virtual void applicationWillTerminate() = 0;
    /// The user asked to close the main window; false keeps it open.
    virtual bool windowShouldClose() = 0;
};

class Toolkit {
public:
    virtual ~Toolkit() = default;

    /// Calls applicationDidFinishLaunching() once, runs the event loop until quit(), then
    /// applicationWillTerminate() once. Answers the exit code.
    virtual int run(ApplicationDelegate& delegate) = 0;
    virtual void quit() = 0;
    virtual void activateIgnoringOtherApps() = 0;
    virtual void showAboutPanel() = 0;
    virtual void setMainMenu(const MenuDescription& menu) = 0;

    /// Builds and shows the main window; the views stay valid until the toolkit is destroyed.
    virtual MainWindowViews buildMainWindow(const MainWindowDescription& description) = 0;
    /// The main window's place and size in a form only the toolkit reads; empty when it has none.
    virtual QByteArray mainWindowGeometry() const { return {}; }

    /// Attaches an alert to the main window and returns at once. The handler, if any, runs when a
    /// button closes it.
    virtual void beginSheet(const AlertDescription& alert, AlertResponseHandler handler) = 0;
    virtual void beginFolderChooser(const FolderChooserDescription& chooser,
                                    FolderChooserHandler handler) = 0;
    /// Shows the item selected in the desktop's file manager.
    virtual void revealInFileViewer(const QString& path) = 0;
    /// Pixels per point on the sharpest screen: a picture kept for drawing at a size in points
    /// needs that many pixels per point to stay sharp.
    virtual double devicePixelRatio() const = 0;
    /// When the main window is not the active one, shows `text` as a desktop notification and asks
    /// for the user's attention; otherwise does nothing. Without a notification service, nothing
    /// happens. Returns at once.
    virtual void notifyIfInactive(const QString& text) = 0;
    /// Whether the status line should name every file of a run as it starts. A window leaves that to
    /// a timer, a few times a second at most, so that a screen reader is not flooded; a log wants a
    /// line for each file.
    virtual bool namesEveryFile() const { return false; }
};
