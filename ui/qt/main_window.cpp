#include "ui/qt/main_window.h"

#include "ui/qt/appearance.h"
#include "ui/qt/eliding_label.h"
#include "ui/qt/file_table_view.h"
#include "ui/qt/view_handles.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <array>

namespace {

// Distances between the window's parts, in the order they stand from top to bottom.
constexpr int MarginSide = 24;
constexpr int MarginTop = 22;
constexpr int MarginBottom = 18;
constexpr int AfterTitle = 3;
constexpr int AfterSubtitle = 16;
constexpr int AfterDeviceBox = 14;
constexpr int AfterDestination = 14;
constexpr int AfterSummary = 10;
constexpr int AfterSelectionRow = 10;
constexpr int AfterTable = 12;
constexpr int AfterProgress = 10;
constexpr int AfterImportRow = 8;

constexpr int RowSpacing = 10;
constexpr int BeforeBatchRow = 16;
constexpr int AfterBatchPopUp = 24;

constexpr int DeviceBoxHeight = 68;
constexpr int DeviceBoxRadius = 10;
constexpr int DeviceBoxInsetX = 14;
constexpr int DeviceBoxInsetTop = 12;
constexpr int BetweenDeviceLines = 5;

const std::array<QLatin1String, 4> ImportButtonNames = {
    QLatin1String("importSelectionButton"), QLatin1String("importBatchButton"),
    QLatin1String("importAllButton"), QLatin1String("previewButton")};
const std::array<QLatin1String, 3> DeleteButtonNames = {QLatin1String("deleteSelectionButton"),
                                                        QLatin1String("deleteImportedButton"),
                                                        QLatin1String("deleteAllButton")};

/// A rounded panel in the colours of a control's background and of a separator.
class RoundedBox final : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Mid), 1));
        painter.setBrush(palette().color(QPalette::Base));
        // Half a pixel in, so that the one-pixel border falls on whole pixels.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), DeviceBoxRadius,
                                DeviceBoxRadius);
    }
};

ElidingLabel* makeLabel(const LabelDescription& description, const QString& name) {
    auto* label = new ElidingLabel(description.text);
    label->setObjectName(name);
    label->setFont(systemFont(description.size, description.weight));
    label->setTextColor(description.color);
    return label;
}

/// A label that keeps its whole text and lets its neighbours give way.
ElidingLabel* makeCaption(const LabelDescription& description, const QString& name) {
    ElidingLabel* caption = makeLabel(description, name);
    caption->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return caption;
}

QPushButton* makeButton(const ButtonDescription& description, const QString& name) {
    auto* button = new QPushButton(description.title);
    button->setObjectName(name);
    button->setAutoDefault(false);
    if (description.redTint) {
        // A disabled button keeps the style's grey: red would invite a click that does nothing.
        QPalette palette = button->palette();
        const QColor red = colorForText(TextColor::SystemRed, palette);
        palette.setColor(QPalette::Active, QPalette::ButtonText, red);
        palette.setColor(QPalette::Inactive, QPalette::ButtonText, red);
        button->setPalette(palette);
    }
    QObject::connect(button, &QPushButton::clicked, button, [action = description.action] {
        if (action)
            action();
    });
    return button;
}

/// A horizontal row of views, each centred vertically in it.
struct Row {
    QWidget* widget;
    QHBoxLayout* layout;

    void add(QWidget* view, int stretch = 0) const { layout->addWidget(view, stretch, Qt::AlignVCenter); }
};

Row makeRow(const QString& name, int spacing = RowSpacing) {
    auto* widget = new QWidget;
    widget->setObjectName(name);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return {widget, layout};
}

/// Buttons that fill the row, each as wide as its share of the row in proportion to its own width.
template <std::size_t Count>
QWidget* makeButtonRow(const QList<ButtonDescription>& buttons, const std::array<QLatin1String, Count>& names,
                       const QString& rowName, std::array<Control*, Count>& handles) {
    const Row row = makeRow(rowName);
    for (std::size_t i = 0; i < Count && qsizetype(i) < buttons.size(); ++i) {
        QPushButton* button = makeButton(buttons.at(qsizetype(i)), names[i]);
        row.add(button, button->sizeHint().width());
        handles[i] = new ControlHandle(button);
    }
    return row.widget;
}

} // namespace

MainWindow::MainWindow(const MainWindowDescription& description, QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(description.title);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("content"));
    content->setMinimumSize(description.minimumSize);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(MarginSide, MarginTop, MarginSide, MarginBottom);
    column->setSpacing(0);

    column->addWidget(makeLabel(description.titleLabel, QStringLiteral("titleLabel")));
    column->addSpacing(AfterTitle);
    column->addWidget(makeLabel(description.subtitleLabel, QStringLiteral("subtitleLabel")));
    column->addSpacing(AfterSubtitle);

    auto* deviceBox = new RoundedBox;
    deviceBox->setObjectName(QStringLiteral("deviceBox"));
    deviceBox->setFixedHeight(DeviceBoxHeight);
    auto* deviceLines = new QVBoxLayout(deviceBox);
    deviceLines->setContentsMargins(DeviceBoxInsetX, DeviceBoxInsetTop, DeviceBoxInsetX, 0);
    deviceLines->setSpacing(BetweenDeviceLines);
    ElidingLabel* deviceLabel = makeLabel(description.deviceLabel, QStringLiteral("deviceLabel"));
    ElidingLabel* statusLabel = makeLabel(description.statusLabel, QStringLiteral("statusLabel"));
    deviceLines->addWidget(deviceLabel);
    deviceLines->addWidget(statusLabel);
    deviceLines->addStretch();
    column->addWidget(deviceBox);
    column->addSpacing(AfterDeviceBox);

    // The path is the one view of its row that stretches and, when the row is short, gives way.
    const Row destination = makeRow(QStringLiteral("destinationRow"));
    ElidingLabel* destinationLabel =
        makeLabel(description.destinationLabel, QStringLiteral("destinationLabel"));
    destination.add(makeCaption(description.destinationCaption, QStringLiteral("destinationCaption")));
    destination.add(destinationLabel, 1);
    QPushButton* chooseDestination =
        makeButton(description.chooseDestinationButton, QStringLiteral("chooseDestinationButton"));
    destination.add(chooseDestination);
    destination.add(
        makeButton(description.revealDestinationButton, QStringLiteral("revealDestinationButton")));
    column->addWidget(destination.widget);
    column->addSpacing(AfterDestination);

    const Row summary = makeRow(QStringLiteral("summaryRow"), 0);
    ElidingLabel* summaryLabel = makeLabel(description.summaryLabel, QStringLiteral("summaryLabel"));
    auto* batchPopup = new QComboBox;
    batchPopup->setObjectName(QStringLiteral("batchPopup"));
    batchPopup->addItems(description.batchSizes);
    batchPopup->setCurrentIndex(
        std::max(0, int(description.batchSizes.indexOf(description.selectedBatchSize))));
    auto* deleteAfterImport = new QCheckBox(description.deleteAfterImportTitle);
    deleteAfterImport->setObjectName(QStringLiteral("deleteAfterImportCheckbox"));
    deleteAfterImport->setToolTip(description.deleteAfterImportToolTip);
    // Only the user clicks: setOn() from the controller must not send the action back to it.
    connect(deleteAfterImport, &QCheckBox::clicked, deleteAfterImport,
            [action = description.deleteAfterImportChanged] {
                if (action)
                    action();
            });
    summary.add(summaryLabel, 1);
    summary.layout->addSpacing(BeforeBatchRow);
    summary.add(makeCaption(description.batchCaption, QStringLiteral("batchCaption")));
    summary.layout->addSpacing(RowSpacing);
    summary.add(batchPopup);
    summary.layout->addSpacing(AfterBatchPopUp);
    summary.add(deleteAfterImport);
    column->addWidget(summary.widget);
    column->addSpacing(AfterSummary);

    const Row selection = makeRow(QStringLiteral("selectionRow"));
    selection.add(makeLabel(description.selectionHint, QStringLiteral("selectionHint")), 1);
    selection.add(makeButton(description.selectAllButton, QStringLiteral("selectAllButton")));
    selection.add(makeButton(description.clearSelectionButton, QStringLiteral("clearSelectionButton")));
    column->addWidget(selection.widget);
    column->addSpacing(AfterSelectionRow);

    table_ = new FileTableView(description);
    table_->setObjectName(QStringLiteral("tableView"));
    column->addWidget(table_, 1);
    column->addSpacing(AfterTable);

    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("progress"));
    progress->setTextVisible(false);
    column->addWidget(progress);
    column->addSpacing(AfterProgress);

    std::array<Control*, 4> importControls{};
    std::array<Control*, 3> deleteControls{};
    column->addWidget(
        makeButtonRow(description.importRow, ImportButtonNames, QStringLiteral("importRow"), importControls));
    column->addSpacing(AfterImportRow);
    column->addWidget(
        makeButtonRow(description.deleteRow, DeleteButtonNames, QStringLiteral("deleteRow"), deleteControls));

    setCentralWidget(content);

    views_.deviceLabel = new LabelHandle(deviceLabel);
    views_.statusLabel = new LabelHandle(statusLabel);
    views_.summaryLabel = new LabelHandle(summaryLabel);
    views_.destinationLabel = new LabelHandle(destinationLabel);
    views_.tableView = table_;
    views_.batchPopup = new PopUpHandle(batchPopup);
    views_.deleteAfterImportCheckbox = new CheckboxHandle(deleteAfterImport);
    views_.importSelectionButton = importControls[0];
    views_.importBatchButton = importControls[1];
    views_.importAllButton = importControls[2];
    views_.previewButton = importControls[3];
    views_.deleteSelectionButton = deleteControls[0];
    views_.deleteImportedButton = deleteControls[1];
    views_.deleteAllButton = deleteControls[2];
    views_.progress = new ProgressHandle(progress);
    views_.chooseDestinationButton = new ControlHandle(chooseDestination);
}

void MainWindow::setMenu(const MenuDescription& menu) {
    QMenuBar* bar = menuBar();
    bar->clear();
    QMenu* applicationMenu = bar->addMenu(menu.title);
    for (const MenuItemDescription& item : menu.items) {
        if (item.title.isEmpty()) {
            applicationMenu->addSeparator();
            continue;
        }
        QAction* action = applicationMenu->addAction(item.title);
        if (!item.shortcut.isEmpty())
            action->setShortcut(QKeySequence::fromString(item.shortcut, QKeySequence::PortableText));
        // The window carries the menu's actions so that each sheet can take them along: Qt blocks the
        // shortcuts of a window behind a modal sheet, and quitting must not wait for an alert.
        action->setShortcutContext(Qt::ApplicationShortcut);
        addAction(action);
        connect(action, &QAction::triggered, action, [run = item.action] {
            if (run)
                run();
        });
    }
}

void MainWindow::showCentred(QSize contentSize) {
    const int menuHeight = menuWidget() ? menuWidget()->sizeHint().height() : 0;
    resize(contentSize.width(), contentSize.height() + menuHeight);
    if (const QScreen* display = screen()) {
        QRect placed(QPoint(), size());
        placed.moveCenter(display->availableGeometry().center());
        move(placed.topLeft());
    }
    show();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closeGuard_ && !closeGuard_()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}
