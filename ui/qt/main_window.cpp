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

// Room left on the screen for the title bar and borders the window manager adds around the window,
// and for a panel the screen's available area may not leave out.
constexpr QSize FrameAllowance(16, 80);

constexpr int DeviceBoxHeight = 68;
constexpr int DeviceBoxRadius = 10;
constexpr int DeviceBoxInsetX = 14;
constexpr int DeviceBoxInsetTop = 12;
constexpr int BetweenDeviceLines = 5;

/// Row heights the user can choose, densest last; the description's own height is the first.
struct RowDensity {
    const char* title;
    int percent; ///< of the description's row height
};
constexpr std::array<RowDensity, 3> RowDensities = {RowDensity{"Grandes", 100}, RowDensity{"Medianas", 71},
                                                    RowDensity{"Pequeñas", 52}};

/// What a screen reader says of a control besides its name, by the control's object name.
struct AccessibleText {
    const char* objectName;
    const char* name; ///< empty: the control's own text
    const char* description;
};
constexpr AccessibleText AccessibleTexts[] = {
    {"deviceLabel", "", "El iPhone conectado y su estado."},
    {"statusLabel", "", "Lo que el programa está haciendo ahora."},
    {"destinationLabel", "", "La carpeta donde se copian las fotos y los videos."},
    {"chooseDestinationButton", "", "Elige otra carpeta de destino para las copias."},
    {"revealDestinationButton", "", "Abre la carpeta de destino en el gestor de archivos."},
    {"summaryLabel", "", "Cantidad de archivos del iPhone, verificados, pendientes y seleccionados."},
    {"batchPopup", "Tamaño del lote", "Cuántos archivos pendientes copia “Importar próximo lote”."},
    {"rowDensityPopup", "Tamaño de las miniaturas", "Filas más bajas muestran más archivos a la vez."},
    {"selectAllButton", "", "Selecciona todos los archivos de la tabla."},
    {"clearSelectionButton", "", "Deja la tabla sin archivos seleccionados."},
    {"tableView", "Archivos del iPhone",
     "Fotos y videos del iPhone, del más antiguo al más reciente. Enter o Espacio abre la vista previa; "
     "Suprimir ofrece eliminar la selección del iPhone."},
    {"progress", "Progreso", "Avance de la importación o del borrado en curso."},
    {"stopButton", "",
     "Termina la importación después del archivo en curso; lo que falta queda pendiente y no se borra nada."},
    {"importSelectionButton", "", "Copia los archivos seleccionados que todavía no se importaron."},
    {"importBatchButton", "", "Copia los archivos pendientes más antiguos, tantos como el tamaño del lote."},
    {"importAllButton", "", "Copia todos los archivos que todavía no se importaron."},
    {"previewButton", "", "Muestra en grande el primer archivo seleccionado."},
    {"deleteSelectionButton", "", "Pide confirmación para borrar del iPhone los archivos seleccionados."},
    {"deleteImportedButton", "",
     "Pide confirmación para borrar del iPhone lo que ya tiene copia verificada."},
    {"deleteAllButton", "", "Pide confirmación para borrar del iPhone todos sus archivos."},
};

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

/// The window's content, never smaller than the description's minimum nor than its rows need: an
/// explicit minimum size would hide what the layout needs, and squeeze the rows under it.
class ContentView final : public QWidget {
public:
    explicit ContentView(QSize minimum) : minimum_(minimum) {}
    QSize minimumSizeHint() const override { return QWidget::minimumSizeHint().expandedTo(minimum_); }

private:
    QSize minimum_;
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
    // Return presses the focused button, as Space does: in a main window only auto-default buttons
    // take it.
    button->setAutoDefault(true);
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

MainWindow::MainWindow(const MainWindowDescription& description, QWidget* parent)
    : QMainWindow(parent), becameKey_(description.windowDidBecomeKey) {
    setWindowTitle(description.title);

    auto* content = new ContentView(description.minimumSize);
    content->setObjectName(QStringLiteral("content"));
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
    connect(batchPopup, &QComboBox::activated, batchPopup, [action = description.batchSizeChanged] {
        if (action)
            action();
    });
    auto* deleteAfterImport = new QCheckBox(description.deleteAfterImportTitle);
    deleteAfterImport->setObjectName(QStringLiteral("deleteAfterImportCheckbox"));
    deleteAfterImport->setToolTip(description.deleteAfterImportToolTip);
    deleteAfterImport->setAccessibleDescription(description.deleteAfterImportToolTip);
    // Only the user clicks: setOn() from the controller must not send the action back to it.
    connect(deleteAfterImport, &QCheckBox::clicked, deleteAfterImport,
            [action = description.deleteAfterImportChanged] {
                if (action)
                    action();
            });
    // The counts are the line's whole point: it keeps its whole text and the window keeps room for it.
    summaryLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    summary.add(summaryLabel);
    summary.layout->addStretch(1);
    summary.layout->addSpacing(BeforeBatchRow);
    ElidingLabel* batchCaption = makeCaption(description.batchCaption, QStringLiteral("batchCaption"));
    batchCaption->setBuddy(batchPopup);
    summary.add(batchCaption);
    summary.layout->addSpacing(RowSpacing);
    summary.add(batchPopup);
    summary.layout->addSpacing(AfterBatchPopUp);
    summary.add(deleteAfterImport);
    column->addWidget(summary.widget);
    column->addSpacing(AfterSummary);

    const Row selection = makeRow(QStringLiteral("selectionRow"));
    selection.add(makeLabel(description.selectionHint, QStringLiteral("selectionHint")), 1);
    auto* rowDensity = new QComboBox;
    rowDensity->setObjectName(QStringLiteral("rowDensityPopup"));
    for (const RowDensity& density : RowDensities)
        rowDensity->addItem(QString::fromUtf8(density.title), density.percent);
    rowDensity->setToolTip(QStringLiteral("Tamaño de las miniaturas"));
    selection.add(rowDensity);
    selection.add(makeButton(description.selectAllButton, QStringLiteral("selectAllButton")));
    selection.add(makeButton(description.clearSelectionButton, QStringLiteral("clearSelectionButton")));
    column->addWidget(selection.widget);
    column->addSpacing(AfterSelectionRow);

    table_ = new FileTableView(description);
    table_->setObjectName(QStringLiteral("tableView"));
    connect(rowDensity, &QComboBox::currentIndexChanged, table_,
            [this, rowDensity, base = description.rowHeight] {
                table_->setRowHeight(base * rowDensity->currentData().toInt() / 100);
            });
    column->addWidget(table_, 1);
    column->addSpacing(AfterTable);

    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("progress"));
    progress->setTextVisible(false);
    const Row progressRow = makeRow(QStringLiteral("progressRow"));
    progressRow.add(progress, 1);
    QPushButton* stop = makeButton(description.stopButton, QStringLiteral("stopButton"));
    progressRow.add(stop);
    column->addWidget(progressRow.widget);
    column->addSpacing(AfterProgress);

    std::array<Control*, 4> importControls{};
    std::array<Control*, 3> deleteControls{};
    column->addWidget(
        makeButtonRow(description.importRow, ImportButtonNames, QStringLiteral("importRow"), importControls));
    column->addSpacing(AfterImportRow);
    column->addWidget(
        makeButtonRow(description.deleteRow, DeleteButtonNames, QStringLiteral("deleteRow"), deleteControls));

    setCentralWidget(content);

    for (const AccessibleText& text : AccessibleTexts) {
        QWidget* widget = content->findChild<QWidget*>(QLatin1String(text.objectName));
        if (!widget)
            continue;
        if (*text.name)
            widget->setAccessibleName(QString::fromUtf8(text.name));
        widget->setAccessibleDescription(QString::fromUtf8(text.description));
    }
    // Delete asks for what the button would: only while deleting the selection is possible.
    if (auto* deleteSelection = content->findChild<QPushButton*>(DeleteButtonNames[0])) {
        table_->setDeleteRequested([deleteSelection] {
            if (deleteSelection->isEnabled())
                deleteSelection->click();
        });
    }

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
    auto* chooseHandle = new ControlHandle(chooseDestination);
    auto* stopHandle = new ControlHandle(stop);
    views_.chooseDestinationButton = chooseHandle;
    views_.stopButton = stopHandle;
    // A control disabled under the keyboard (a run starts, a phone is plugged in) hands it to the table,
    // not to the next control in line: a second Return must not open the file manager.
    for (Control* control : importControls)
        if (control)
            static_cast<ControlHandle*>(control)->setFocusFallback(table_);
    for (Control* control : deleteControls)
        if (control)
            static_cast<ControlHandle*>(control)->setFocusFallback(table_);
    chooseHandle->setFocusFallback(table_);
    stopHandle->setFocusFallback(table_);
    static_cast<PopUpHandle*>(views_.batchPopup)->setFocusFallback(table_);
    static_cast<CheckboxHandle*>(views_.deleteAfterImportCheckbox)->setFocusFallback(table_);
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

void MainWindow::showCentred(QSize contentSize, const QByteArray& geometry) {
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        const int menuHeight = menuWidget() ? menuWidget()->sizeHint().height() : 0;
        QSize wanted(contentSize.width(), contentSize.height() + menuHeight);
        if (const QScreen* display = screen()) {
            // A window taller than the screen hides its bottom rows, and with them the delete buttons.
            const QSize room = display->availableGeometry().size() - FrameAllowance;
            wanted = wanted.boundedTo(room).expandedTo(minimumSizeHint());
            QRect placed(QPoint(), wanted);
            placed.moveCenter(display->availableGeometry().center());
            move(placed.topLeft());
        }
        resize(wanted);
    }
    show();
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::WindowActivate && becameKey_)
        becameKey_();
    return handled;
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
