/*
 * Drives the Qt toolkit through the calls the importer makes and checks the real widgets behind
 * them. describeWindow() supplies a complete window whose actions write their names into a list,
 * and QtWindowTest builds it over a data source that counts what it is asked, so a test can
 * compare a user's step with its effect. QtSheetTest adds alerts and choosers on top of that
 * window and collects their answers. Closed dialogs go away when their deferred deletes run, which
 * is why the sheet tests call deleteClosedWidgets() before expecting a null pointer. The last
 * tests cover the desktop helpers and the order of calls in run().
 */
#include "tests/support/counting_table_data_source.h"
#include "tests/support/loop_guard.h"
#include "tests/support/recording_application_delegate.h"
#include "ui/qt/alert_dialog.h"
#include "ui/qt/appearance.h"
#include "ui/qt/desktop_integration.h"
#include "ui/qt/eliding_label.h"
#include "ui/qt/file_table_view.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_toolkit.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

// The text colour expected on the buttons described as red.
const QColor Red(0xC6, 0x28, 0x28);

// Long enough not to fit its label at the minimum window width, so the tests can count on it being
// cut.
const QString LongPath = QStringLiteral(
    "/media/usuario/Disco externo de la familia/Archivo fotográfico completo/Importaciones de todos los "
    "teléfonos de la casa/Fotos y Videos");

/// A size of the description (13 is body text) as the point size drawn on this desktop.
double inDesktopPoints(double size) {
    // A size of 13 gives the application font's own size. With a 10-point font, 26 becomes 20
    // points and 12 becomes about 9.2.
    return QApplication::font().pointSizeF() * size / 13;
}

void deleteClosedWidgets() {
    // deleteLater() waits for an event loop, and these tests mostly run without one. The null
    // receiver means that waiting deletions of all objects are carried out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

/// The window's description as the importer gives it, with actions that write down their names.
MainWindowDescription describeWindow(TableDataSource* dataSource, QStringList& fired) {
    // The action keeps a reference to `fired`, so the list has to outlive whatever may still
    // trigger the action.
    auto record = [&fired](const char* name) { return [&fired, name] { fired << QLatin1String(name); }; };
    const auto button = [&](const char* title, const char* action, bool red = false) {
        return ButtonDescription{QString::fromUtf8(title), record(action), red};
    };
    MainWindowDescription window;
    window.title = QStringLiteral("Quelmar Importer");
    window.contentSize = {1040, 780};
    window.minimumSize = {920, 680};
    window.titleLabel = {QStringLiteral("Quelmar Importer"), 26, FontWeight::Bold, TextColor::Label};
    window.subtitleLabel = {
        QStringLiteral("Explorá, seleccioná, previsualizá e importá originales desde tu iPhone."), 13,
        FontWeight::Regular, TextColor::SecondaryLabel};
    window.deviceLabel = {QStringLiteral("iPhone: buscando…"), 15, FontWeight::Semibold, TextColor::Label};
    window.statusLabel = {
        QStringLiteral("Conectá el iPhone por cable, desbloquealo y tocá “Confiar” si aparece."), 13,
        FontWeight::Regular, TextColor::SecondaryLabel};
    window.destinationCaption = {QStringLiteral("Destino"), 12, FontWeight::Semibold, TextColor::Label};
    window.destinationLabel = {QStringLiteral("/home/ana/Imágenes/Fotos y Videos"), 12, FontWeight::Regular,
                               TextColor::SecondaryLabel};
    window.chooseDestinationButton = button("Elegir carpeta…", "chooseDestination");
    window.revealDestinationButton = button("Mostrar en el gestor de archivos", "revealDestination");
    window.summaryLabel = {QStringLiteral("0 archivos"), 13, FontWeight::Medium, TextColor::Label};
    window.batchCaption = {QStringLiteral("Tamaño del lote:"), 13, FontWeight::Regular, TextColor::Label};
    window.batchSizes = {QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("30"),
                         QStringLiteral("50"), QStringLiteral("100")};
    window.selectedBatchSize = QStringLiteral("20");
    window.deleteAfterImportTitle = QStringLiteral("Borrar del iPhone solo después de copiar y verificar");
    window.deleteAfterImportToolTip = QStringLiteral(
        "El borrado se solicita únicamente para archivos cuya copia local existe y coincide en tamaño.");
    window.deleteAfterImportChanged = record("deleteCheckboxChanged");
    // The number is the width and the last value marks the column that stretches. For "name" the
    // table's width decides in the end, not the 300.
    window.columns = {{QStringLiteral("preview"), QStringLiteral("Vista"), 72, false},
                      {QStringLiteral("name"), QStringLiteral("Archivo"), 300, true},
                      {QStringLiteral("date"), QStringLiteral("Fecha"), 180, false},
                      {QStringLiteral("size"), QStringLiteral("Tamaño"), 100, false},
                      {QStringLiteral("state"), QStringLiteral("Estado"), 180, false}};
    // A picture of 58 by 54 leaves 4 pixels above and below in a row of 62, and 7 on either side
    // in the column of 72.
    window.rowHeight = 62;
    window.imageCellSize = {58, 54};
    window.dataSource = dataSource;
    window.tableDoubleAction = record("previewSelected");
    window.selectionHint = {
        QStringLiteral(
            "Shift: seleccionar un rango · Ctrl: agregar o quitar archivos · Doble clic: vista previa"),
        12, FontWeight::Regular, TextColor::SecondaryLabel};
    window.selectAllButton = button("Seleccionar todo", "selectAllFiles");
    window.clearSelectionButton = button("Quitar selección", "clearSelection");
    window.importRow = {button("Importar selección", "importSelected"),
                        button("Importar próximo lote", "importNextBatch"),
                        button("Importar todo lo pendiente", "importAllRemaining"),
                        button("Vista previa", "previewSelected")};
    // The first and the last are red. The middle one deletes what already has a copy and keeps the
    // normal colour.
    window.deleteRow = {button("Eliminar selección del iPhone…", "confirmDeleteSelection", true),
                        button("Borrar del iPhone lo ya importado…", "confirmDeleteImported"),
                        button("Borrar TODO del iPhone…", "confirmDeleteAll", true)};
    window.stopButton = button("Detener", "stopImport");
    return window;
}

// The entry with neither title, shortcut nor action becomes a separator.
MenuDescription describeMenu(QStringList& fired) {
    return {
        QStringLiteral("Quelmar Importer"),
        {{QStringLiteral("Acerca de Quelmar Importer"), QString(),
          [&fired] { fired << QStringLiteral("about"); }},
         {QString(), QString(), {}},
         {QStringLiteral("Salir"), QStringLiteral("Ctrl+Q"), [&fired] { fired << QStringLiteral("quit"); }}}};
}

/// The main window built by a real toolkit over a data source that counts what it is asked.
class QtWindowTest : public ::testing::Test {
protected:
    // The row count is set first because the table asks for it while it is being built and then
    // keeps it until a reload or an insertion. A failed assertion in here leaves this helper, not
    // the test that called it.
    void build(int rows = 0) {
        dataSource.rows = rows;
        MainWindowDescription description = describeWindow(&dataSource, fired);
        description.windowDidBecomeKey = [this] { ++becameKey; };
        views = toolkit.buildMainWindow(description);
        window = toolkit.mainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    // A wrong name is reported with the name itself and gives null, so tests that go on to use the
    // widget can assert on it first.
    template <class Widget> Widget* find(const QString& name) const {
        auto* widget = window->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    FileTableView* table() const { return window->table(); }
    QWidget* content() const { return window->centralWidget(); }

    /// Draws the table now, so that it asks for what it shows.
    void paintTable() const { table()->viewport()->repaint(); }
    // rowAt() answers -1 below the last row. A short table then counts down to its last row: three
    // rows in a tall viewport give {0, 2}.
    QPair<int, int> visibleRows() const {
        const int last = table()->rowAt(table()->viewport()->height() - 1);
        return {table()->rowAt(0), last < 0 ? table()->model()->rowCount() - 1 : last};
    }

    // Without a menu bar, as in this fixture, the window and its content have the same size. The
    // events are run so that the layout is settled when the test measures it.
    void resizeContent(QSize size) {
        window->resize(size);
        QCoreApplication::processEvents();
    }

    void clickRow(int row, Qt::KeyboardModifiers modifiers = {}) const {
        const QRect cell = table()->visualRect(table()->model()->index(row, 1));
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, modifiers, cell.center());
    }

    QtToolkit toolkit{*qApp};
    CountingTableDataSource dataSource;
    QStringList fired;
    MainWindowViews views;
    MainWindow* window = nullptr;
    int becameKey = 0;
};

// Compares each label with the description it was built from: text, scaled size, weight and
// colour. It also requires enough contrast with the window's background, whatever palette the
// desktop uses.
TEST_F(QtWindowTest, LabelsShowTheirTextInTheirSizeWeightAndColour) {
    build();
    struct Case {
        const char* name;
        QString text;
        double size;
        QFont::Weight weight;
        bool secondary;
    };
    // Built a second time just to read the expected texts, so they are not repeated in the table
    // below.
    const MainWindowDescription described = describeWindow(&dataSource, fired);
    const Case cases[] = {
        {"titleLabel", described.titleLabel.text, 26, QFont::Bold, false},
        {"subtitleLabel", described.subtitleLabel.text, 13, QFont::Normal, true},
        {"deviceLabel", described.deviceLabel.text, 15, QFont::DemiBold, false},
        {"statusLabel", described.statusLabel.text, 13, QFont::Normal, true},
        {"destinationCaption", QStringLiteral("Destino"), 12, QFont::DemiBold, false},
        {"destinationLabel", described.destinationLabel.text, 12, QFont::Normal, true},
        {"summaryLabel", QStringLiteral("0 archivos"), 13, QFont::Medium, false},
        {"batchCaption", QStringLiteral("Tamaño del lote:"), 13, QFont::Normal, false},
        {"selectionHint", described.selectionHint.text, 12, QFont::Normal, true},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.name);
        const auto* label = find<ElidingLabel>(QLatin1String(expected.name));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), expected.text);
        EXPECT_DOUBLE_EQ(label->font().pointSizeF(), inDesktopPoints(expected.size));
        EXPECT_EQ(label->font().weight(), expected.weight);
        // Secondary text has a colour computed from the palette, while ordinary text takes the
        // palette's window text unchanged.
        const QColor colour = expected.secondary ? colorForText(TextColor::SecondaryLabel, label->palette())
                                                 : label->palette().color(QPalette::WindowText);
        EXPECT_EQ(label->resolvedTextColor(), colour);
        EXPECT_GE(contrastRatio(label->resolvedTextColor(), label->palette().color(QPalette::Window)),
                  MinimumTextContrast);
    }
}

// Pairs each handle given to the controller with the name of the widget it should drive. A change
// made through the handle is read back from both sides, so two handles swapped by mistake would
// show up.
TEST_F(QtWindowTest, HandlesChangeTheViewsTheyStandFor) {
    build();
    const QPair<Label*, const char*> labels[] = {{views.deviceLabel, "deviceLabel"},
                                                 {views.statusLabel, "statusLabel"},
                                                 {views.summaryLabel, "summaryLabel"},
                                                 {views.destinationLabel, "destinationLabel"}};
    for (const auto& [handle, name] : labels) {
        SCOPED_TRACE(name);
        ASSERT_NE(handle, nullptr);
        handle->setText(QStringLiteral("Copiando 1 de 3: IMG_0001.HEIC"));
        EXPECT_EQ(find<QLabel>(QLatin1String(name))->text(),
                  QStringLiteral("Copiando 1 de 3: IMG_0001.HEIC"));
        EXPECT_EQ(handle->text(), QStringLiteral("Copiando 1 de 3: IMG_0001.HEIC"));
    }

    const QPair<Control*, const char*> controls[] = {
        {views.importSelectionButton, "importSelectionButton"},
        {views.importBatchButton, "importBatchButton"},
        {views.importAllButton, "importAllButton"},
        {views.previewButton, "previewButton"},
        {views.deleteSelectionButton, "deleteSelectionButton"},
        {views.deleteImportedButton, "deleteImportedButton"},
        {views.deleteAllButton, "deleteAllButton"},
        {views.batchPopup, "batchPopup"},
        {views.deleteAfterImportCheckbox, "deleteAfterImportCheckbox"},
        {views.chooseDestinationButton, "chooseDestinationButton"},
        {views.stopButton, "stopButton"}};
    for (const auto& [handle, name] : controls) {
        SCOPED_TRACE(name);
        ASSERT_NE(handle, nullptr);
        auto* widget = find<QWidget>(QLatin1String(name));
        // Both directions are tried, so a handle that starts in either state still has to change.
        handle->setEnabled(false);
        EXPECT_FALSE(widget->isEnabled());
        EXPECT_FALSE(handle->isEnabled());
        handle->setEnabled(true);
        EXPECT_TRUE(widget->isEnabled());
        EXPECT_TRUE(handle->isEnabled());
    }
}

TEST_F(QtWindowTest, ButtonsSendTheirActionsAndOnlyTheTwoDeletingOnesAreRed) {
    build();
    struct Case {
        const char* name;
        const char* action;
        bool red;
    };
    const Case cases[] = {
        {"chooseDestinationButton", "chooseDestination", false},
        {"revealDestinationButton", "revealDestination", false},
        {"selectAllButton", "selectAllFiles", false},
        {"clearSelectionButton", "clearSelection", false},
        {"importSelectionButton", "importSelected", false},
        {"importBatchButton", "importNextBatch", false},
        {"importAllButton", "importAllRemaining", false},
        {"previewButton", "previewSelected", false},
        {"deleteSelectionButton", "confirmDeleteSelection", true},
        {"deleteImportedButton", "confirmDeleteImported", false},
        {"deleteAllButton", "confirmDeleteAll", true},
        {"stopButton", "stopImport", false},
    };
    // Ties the list above to the window: a push button added without its own case makes this fail.
    EXPECT_EQ(window->findChildren<QPushButton*>().size(), std::size(cases));
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.name);
        auto* button = find<QPushButton>(QLatin1String(expected.name));
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
        // Qt by itself presses a button with Return when it is auto-default, which is off by
        // default outside dialogs. Here both keys have to work, and each must fire the action
        // exactly once.
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
            fired.clear();
            button->setFocus();
            QTest::keyClick(button, key);
            EXPECT_EQ(fired, QStringList{QLatin1String(expected.action)}) << "key " << key;
        }
        fired.clear();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(fired, QStringList{QLatin1String(expected.action)});
        // Compares two truth values, so a button that is red without being described as red fails
        // too.
        EXPECT_EQ(button->palette().color(QPalette::Active, QPalette::ButtonText) == Red, expected.red);
        // A disabled button shows the style's grey, tinted or not.
        EXPECT_NE(button->palette().color(QPalette::Disabled, QPalette::ButtonText), Red);
    }
}

TEST_F(QtWindowTest, BatchSizeStartsAtTwentyAndTheCheckboxStartsOff) {
    build();
    auto* popUp = find<QComboBox>(QStringLiteral("batchPopup"));
    QStringList sizes;
    for (int i = 0; i < popUp->count(); ++i)
        sizes << popUp->itemText(i);
    EXPECT_EQ(sizes, (QStringList{QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("30"),
                                  QStringLiteral("50"), QStringLiteral("100")}));
    EXPECT_EQ(views.batchPopup->titleOfSelectedItem(), QStringLiteral("20"));
    // Index 3 is the fourth size, 50. The handle has to follow what the widget shows now, not the
    // size it was built with.
    popUp->setCurrentIndex(3);
    EXPECT_EQ(views.batchPopup->titleOfSelectedItem(), QStringLiteral("50"));

    auto* checkbox = find<QCheckBox>(QStringLiteral("deleteAfterImportCheckbox"));
    EXPECT_FALSE(views.deleteAfterImportCheckbox->isOn());
    EXPECT_EQ(checkbox->text(), QStringLiteral("Borrar del iPhone solo después de copiar y verificar"));
    EXPECT_EQ(checkbox->toolTip(),
              QStringLiteral("El borrado se solicita únicamente para archivos cuya copia "
                             "local existe y coincide en tamaño."));
    EXPECT_EQ(find<QProgressBar>(QStringLiteral("progress"))->value(), 0);
}

// The controller can set the box without hearing its own change back as if the user had made it.
TEST_F(QtWindowTest, CheckboxSendsItsActionOnlyWhenTheUserTogglesIt) {
    build();
    Checkbox* checkbox = views.deleteAfterImportCheckbox;
    checkbox->setOn(true);
    EXPECT_TRUE(checkbox->isOn());
    checkbox->setOn(false);
    // Checked after switching on and off again, so that neither direction fires.
    EXPECT_TRUE(fired.isEmpty());

    QTest::mouseClick(find<QCheckBox>(QStringLiteral("deleteAfterImportCheckbox")), Qt::LeftButton);
    EXPECT_TRUE(checkbox->isOn());
    EXPECT_EQ(fired, QStringList{QStringLiteral("deleteCheckboxChanged")});
}

TEST_F(QtWindowTest, WindowOpensAtItsContentSizeAndStopsShrinkingAtTheMinimum) {
    build();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quelmar Importer"));
    EXPECT_EQ(content()->size(), QSize(1040, 780));
    // Smaller than the minimum both ways. The content must stop at 920 by 680.
    resizeContent({400, 300});
    EXPECT_EQ(content()->size(), QSize(920, 680));
}

// Records where each part stands, makes the window 200 pixels taller and compares.
TEST_F(QtWindowTest, GrowingTheWindowInHeightGrowsOnlyTheTable) {
    build();
    // Direct children share the content's coordinates, so their rectangles can be compared with
    // one another. Deeper widgets are measured from their own parents and would not fit here.
    const QList<QWidget*> parts = content()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QHash<QWidget*, QRect> before;
    for (QWidget* part : parts)
        before.insert(part, part->geometry());

    // From 780 to 980 with the width unchanged: the 200 extra pixels are the only difference the
    // layout sees.
    resizeContent({1040, 980});

    ASSERT_EQ(content()->height(), 980);
    const int tableTop = before.value(table()).top();
    for (QWidget* part : parts) {
        SCOPED_TRACE(part->objectName().toStdString());
        const QRect was = before.value(part);
        if (part == table()) {
            EXPECT_EQ(part->geometry(), was.adjusted(0, 0, 0, 200));
            continue;
        }
        // Above the table nothing moves; below it everything moves down with the bottom edge.
        EXPECT_EQ(part->geometry(), was.translated(0, was.top() < tableTop ? 0 : 200));
    }
}

TEST_F(QtWindowTest, LayoutKeepsTheDescribedMarginsAndDeviceBox) {
    build();
    const QRect box = find<QWidget>(QStringLiteral("deviceBox"))->geometry();
    EXPECT_EQ(box.left(), 24);
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1: 1040 - 24 - 1 =
    // 1015. bottom() works the same way below.
    EXPECT_EQ(box.right(), content()->width() - 24 - 1);
    EXPECT_EQ(box.height(), 68);
    EXPECT_EQ(find<QWidget>(QStringLiteral("titleLabel"))->y(), 22);
    EXPECT_EQ(find<QWidget>(QStringLiteral("deleteRow"))->geometry().bottom(), content()->height() - 18 - 1);
    const QRect device = find<QWidget>(QStringLiteral("deviceLabel"))->geometry();
    // Measured from the corner of the device box, not of the window, because the label lies inside
    // that box.
    EXPECT_EQ(device.topLeft(), QPoint(14, 12));
    // bottom() + 1 is the first row of pixels under the device label, and a gap of 5 follows.
    EXPECT_EQ(find<QWidget>(QStringLiteral("statusLabel"))->y(), device.bottom() + 1 + 5);
    // The rows of buttons fill the width, each button as wide as its share.
    for (const char* rowName : {"importRow", "deleteRow"}) {
        SCOPED_TRACE(rowName);
        const QList<QPushButton*> buttons =
            find<QWidget>(QLatin1String(rowName))->findChildren<QPushButton*>();
        ASSERT_FALSE(buttons.isEmpty());
        // The buttons are measured from their row, which is the content less a margin of 24 on
        // both sides: 1040 - 48 = 992, so the last pixel is 991.
        EXPECT_EQ(buttons.constLast()->geometry().right(), content()->width() - 2 * 24 - 1);
        for (QPushButton* button : buttons)
            EXPECT_GE(button->width(), button->sizeHint().width());
    }
}

// When the row runs out of room, the path gives way and the caption and buttons beside it keep
// their full width.
TEST_F(QtWindowTest, NarrowWindowShortensTheDestinationInTheMiddleAndKeepsItsButtonsWhole) {
    build();
    auto* label = find<ElidingLabel>(QStringLiteral("destinationLabel"));
    views.destinationLabel->setText(LongPath);
    resizeContent({920, 680});

    EXPECT_LT(label->width(), label->sizeHint().width());
    const QString shown = label->elidedText();
    ASSERT_TRUE(shown.contains(QStringLiteral("…")));
    // What stands before the ellipsis has to begin the path and what follows has to end it. With
    // both parts required not to be empty below, the cut can only be in the middle.
    EXPECT_TRUE(LongPath.startsWith(shown.section(QStringLiteral("…"), 0, 0)));
    EXPECT_TRUE(LongPath.endsWith(shown.section(QStringLiteral("…"), 1)));
    EXPECT_FALSE(shown.section(QStringLiteral("…"), 0, 0).isEmpty());
    EXPECT_FALSE(shown.section(QStringLiteral("…"), 1).isEmpty());
    for (const char* name : {"chooseDestinationButton", "revealDestinationButton"}) {
        SCOPED_TRACE(name);
        auto* button = find<QPushButton>(QLatin1String(name));
        EXPECT_EQ(button->size(), button->sizeHint());
    }
    EXPECT_EQ(find<QWidget>(QStringLiteral("destinationCaption"))->width(),
              find<QWidget>(QStringLiteral("destinationCaption"))->sizeHint().width());

    // A text that fits again is shown whole, so nothing of the earlier cut is kept.
    views.destinationLabel->setText(QStringLiteral("/srv/fotos"));
    EXPECT_EQ(label->elidedText(), QStringLiteral("/srv/fotos"));
}

TEST_F(QtWindowTest, TableHasTheDescribedColumnsAndRows) {
    build();
    struct Column {
        const char* title;
        int width; ///< 0: follows the table's width
    };
    const Column columns[] = {
        {"Vista", 72}, {"Archivo", 0}, {"Fecha", 180}, {"Tamaño", 100}, {"Estado", 180}};
    QHeaderView* header = table()->horizontalHeader();
    ASSERT_EQ(table()->model()->columnCount(), std::size(columns));
    int fixedWidths = 0;
    for (int i = 0; i < int(std::size(columns)); ++i) {
        SCOPED_TRACE(columns[i].title);
        EXPECT_EQ(table()->model()->headerData(i, Qt::Horizontal).toString(),
                  QString::fromUtf8(columns[i].title));
        if (columns[i].width == 0) {
            EXPECT_EQ(header->sectionResizeMode(i), QHeaderView::Stretch);
        } else {
            EXPECT_EQ(header->sectionResizeMode(i), QHeaderView::Interactive);
            EXPECT_EQ(header->sectionSize(i), columns[i].width);
            fixedWidths += columns[i].width;
        }
    }
    // The stretching column takes what the fixed ones leave: the viewport's width less 72 + 180 +
    // 100 + 180 = 532.
    EXPECT_EQ(header->sectionSize(1), table()->viewport()->width() - fixedWidths);
    EXPECT_FALSE(table()->verticalHeader()->isVisible());
    EXPECT_EQ(table()->verticalHeader()->defaultSectionSize(), 62);
    EXPECT_TRUE(table()->alternatingRowColors());
    EXPECT_EQ(table()->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(table()->selectionBehavior(), QAbstractItemView::SelectRows);
}

// The data source may be slow to answer for a cell, so the table has to ask for the visible ones
// alone and remember the answers. The counts would give away a table that walks through all 30,000
// rows.
TEST_F(QtWindowTest, TableAsksOnceForEachCellItShowsAndForNoOther) {
    build(30'000);
    // The second drawing has to be served from the answers to the first; otherwise the counts
    // below would be 2.
    paintTable();
    paintTable();
    const auto [first, last] = visibleRows();
    ASSERT_EQ(first, 0);
    // A window 780 high has room for about a dozen rows of 62, so 30 is a generous limit that
    // still catches a table asking for far too much.
    ASSERT_LT(last, 30);
    EXPECT_EQ(dataSource.rowsAsked().size(), last - first + 1);
    for (int row = first; row <= last; ++row)
        for (const ColumnDescription& column : describeWindow(&dataSource, fired).columns)
            EXPECT_EQ(dataSource.requestsFor(row, column.identifier), 1)
                << row << " " << column.identifier.toStdString();

    // Far down, only the rows now in view are asked; the ones left behind are asked again on return.
    dataSource.forgetRequests();
    table()->scrollToBottom();
    paintTable();
    const auto [bottomFirst, bottomLast] = visibleRows();
    EXPECT_EQ(bottomLast, 29'999);
    for (int row : dataSource.rowsAsked()) {
        EXPECT_GE(row, bottomFirst);
        EXPECT_LE(row, bottomLast);
    }
    dataSource.forgetRequests();
    table()->scrollToTop();
    paintTable();
    // One request shows that row 0 was given up while it was out of view. Answers are not kept for
    // the whole list, so memory does not grow with scrolling.
    EXPECT_EQ(dataSource.requestsFor(0, QStringLiteral("name")), 1);
    // Drawing and scrolling do not count the rows again: this is the one request made while
    // building.
    EXPECT_EQ(dataSource.rowCountRequests, 1);
}

TEST_F(QtWindowTest, ReloadingAsksAgainForWhatWasReloadedOnly) {
    build(50);
    paintTable();

    dataSource.forgetRequests();
    // Row 2, column 0. Of all the cells in view, a single one may be asked again, the preview.
    views.tableView->reloadCells(2, {0});
    paintTable();
    EXPECT_EQ(dataSource.totalRequests(), 1);
    EXPECT_EQ(dataSource.requestsFor(2, QStringLiteral("preview")), 1);

    dataSource.forgetRequests();
    dataSource.rows = 3;
    // The data source has to report its new count before this call. All cells of the three
    // remaining rows are then asked anew, 3 × 5 = 15 requests.
    views.tableView->reloadData();
    paintTable();
    EXPECT_EQ(table()->model()->rowCount(), 3);
    EXPECT_EQ(dataSource.rowsAsked(), (QSet<int>{0, 1, 2}));
    EXPECT_EQ(dataSource.totalRequests(), 3 * 5);
}

// The steps form a chain: each starts from the selection the previous one left, so their order is
// part of the test. A report is due when the set of rows changes, once per step, however many rows
// are involved.
TEST_F(QtWindowTest, EveryChangeOfTheSelectionIsReportedOnce) {
    build(12);
    Table* tableView = views.tableView;
    struct Step {
        const char* what;
        std::function<void()> act;
        QList<int> selected;
        int reports;
    };
    const Step steps[] = {
        {"click", [&] { clickRow(2); }, {2}, 1},
        {"Ctrl+click adds", [&] { clickRow(5, Qt::ControlModifier); }, {2, 5}, 1},
        {"Shift+click adds the range from the last click",
         [&] { clickRow(8, Qt::ShiftModifier); },
         {2, 5, 6, 7, 8},
         1},
        {"Ctrl+click removes", [&] { clickRow(6, Qt::ControlModifier); }, {2, 5, 7, 8}, 1},
        {"click replaces", [&] { clickRow(3); }, {3}, 1},
        {"selectRows replaces",
         [&] {
             // Given out of order on purpose: the selected rows come back sorted.
             tableView->selectRows({9, 1, 3}, false);
         },
         {1, 3, 9},
         1},
        {"selectRows extends",
         [&] {
             // Row 4 and row 10 join 1, 3 and 9, because the second argument keeps the selection
             // there was.
             tableView->selectRows({4, 10}, true);
         },
         {1, 3, 4, 9, 10},
         1},
        {"selectRows that changes nothing", [&] { tableView->selectRows({1}, true); }, {1, 3, 4, 9, 10}, 0},
        {"selectRows past the end",
         [&] {
             // Twelve rows run from 0 to 11, so 12 and 40 are passed over and 11 alone is
             // selected.
             tableView->selectRows({11, 12, 40}, false);
         },
         {11},
         1},
        {"deselectAll", [&] { tableView->deselectAll(); }, {}, 1},
        {"deselectAll again", [&] { tableView->deselectAll(); }, {}, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The counter runs through the whole chain, so each step is judged by the difference.
        const int before = dataSource.selectionChanges;
        step.act();
        EXPECT_EQ(tableView->selectedRows(), step.selected);
        EXPECT_EQ(dataSource.selectionChanges - before, step.reports);
    }
}

TEST_F(QtWindowTest, ReloadingKeepsTheSelectedRowsThatRemain) {
    build(10);
    views.tableView->selectRows({2, 8}, false);
    const int before = dataSource.selectionChanges;

    // Nothing changed in the rows, so the selection stays and no report is due, even if the table
    // drops and restores it inside.
    views.tableView->reloadData();
    EXPECT_EQ(views.tableView->selectedRows(), (QList<int>{2, 8}));
    EXPECT_EQ(dataSource.selectionChanges, before);

    // Row 8 no longer exists with five rows. Losing it is a real change of the selection and is
    // reported once, while row 2 stays.
    dataSource.rows = 5;
    views.tableView->reloadData();
    EXPECT_EQ(views.tableView->selectedRows(), QList<int>{2});
    EXPECT_EQ(dataSource.selectionChanges, before + 1);
}

// An insertion has to move the selection with its files without reporting a change, since the same
// files remain selected.
TEST_F(QtWindowTest, InsertedRowsMoveTheSelectionAndAskOnlyForWhatIsInView) {
    build(10);
    views.tableView->selectRows({2, 8}, false);
    paintTable();
    const int reports = dataSource.selectionChanges;
    dataSource.forgetRequests();

    dataSource.rows = 14;
    // The numbers are positions in the new table of 14 rows, 13 being its last. Old row 2 has one
    // new row before it and becomes 3; old row 8 has three, at 0, 5 and 6, and becomes 11.
    views.tableView->insertRows({0, 5, 6, 13});
    paintTable();
    EXPECT_EQ(table()->model()->rowCount(), 14);
    // The selected files are now one and three rows further down.
    EXPECT_EQ(views.tableView->selectedRows(), (QList<int>{3, 11}));
    EXPECT_EQ(dataSource.selectionChanges, reports);
    const auto [first, last] = visibleRows();
    EXPECT_EQ(dataSource.rowsAsked().size(), last - first + 1);
    // The count is asked once for the whole insertion, not once for each of the four rows.
    EXPECT_EQ(dataSource.rowCountRequests, 1);
}

TEST_F(QtWindowTest, WindowSaysWhenItIsTheActiveOneAgain) {
    build();
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    // Building may already have made the window active, so the count is taken here and compared as
    // a difference.
    const int before = becameKey;
    QApplication::setActiveWindow(window);
    EXPECT_EQ(becameKey, before + 1);
}

TEST_F(QtWindowTest, DoubleClickOnARowSendsTheDoubleAction) {
    build(2);
    // The first click of a double click comes as a press of its own, as from a real mouse.
    const auto doubleClick = [this](QPoint at) {
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, at);
    };
    const QRect row = table()->visualRect(table()->model()->index(1, 1));
    doubleClick(row.center());
    // A single entry: neither of the two clicks fires the action on its own.
    EXPECT_EQ(fired, QStringList{QStringLiteral("previewSelected")});

    fired.clear();
    // The table has two rows, so a point 100 pixels below the second one lies on empty ground,
    // where there is nothing to open.
    doubleClick({row.center().x(), row.bottom() + 100});
    EXPECT_TRUE(fired.isEmpty());
}

TEST_F(QtWindowTest, KeysOnTheTableOpenThePreviewAskToDeleteAndLeave) {
    build(5);
    struct Case {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // The Delete key follows the state of the delete button: with the button disabled, the key
        // must do nothing.
        bool deleteEnabled;
        QStringList fired;
    };
    const Case cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, true, {QStringLiteral("previewSelected")}},
        {"Enter", Qt::Key_Enter, Qt::KeypadModifier, true, {QStringLiteral("previewSelected")}},
        {"Space", Qt::Key_Space, Qt::NoModifier, true, {QStringLiteral("previewSelected")}},
        {"Delete", Qt::Key_Delete, Qt::NoModifier, true, {QStringLiteral("confirmDeleteSelection")}},
        {"Delete while deleting is not possible", Qt::Key_Delete, Qt::NoModifier, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        views.deleteSelectionButton->setEnabled(c.deleteEnabled);
        table()->setFocus();
        // Making a cell current also selects its row in this selection mode, so row 2 is selected
        // before the key arrives.
        table()->setCurrentIndex(table()->model()->index(2, 1));
        fired.clear();
        QTest::keyClick(table(), c.key, c.modifiers);
        EXPECT_EQ(fired, c.fired);
        // Space and Return would otherwise be free to change the selection. Row 2 has to be the
        // selection still.
        EXPECT_EQ(table()->selectedRows(), QList<int>{2});
    }

    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        SCOPED_TRACE(modifiers == Qt::NoModifier ? "Tab" : "Shift+Tab");
        table()->setFocus();
        // Shift+Tab reaches a widget as a key of its own, Key_Backtab, so both the key and the
        // modifier change.
        QTest::keyClick(table(), modifiers == Qt::NoModifier ? Qt::Key_Tab : Qt::Key_Backtab, modifiers);
        // Tab has to leave the table in one step. Moving from cell to cell, as Qt's item views can
        // do, would trap a keyboard user among thousands of cells.
        EXPECT_NE(QApplication::focusWidget(), table());
        EXPECT_EQ(table()->currentIndex().row(), 2);
    }
}

TEST_F(QtWindowTest, CurrentRowHasAFocusFrame) {
    build(5);
    table()->setFocus();
    table()->setCurrentIndex(table()->model()->index(1, 1));
    // Selected rows are filled with the highlight colour too. With no selection left, that colour
    // can come from the frame alone.
    table()->selectionModel()->clearSelection();
    const QImage drawn = table()->viewport()->grab().toImage();
    const QRect row = table()->visualRect(table()->model()->index(1, 2));
    // The picture is in device pixels and the rectangles in logical ones, so points are multiplied
    // by this ratio before a pixel is read.
    const qreal ratio = drawn.devicePixelRatio();
    const QColor frame = table()->palette().color(QPalette::Highlight);
    // One pixel inside the top edge, and below one inside the bottom edge, in the middle of a
    // column, away from the sides of the frame.
    EXPECT_EQ(drawn.pixelColor(QPoint(row.center().x(), row.top() + 1) * ratio), frame);
    EXPECT_EQ(drawn.pixelColor(QPoint(row.center().x(), row.bottom() - 1) * ratio), frame);
    const QRect other = table()->visualRect(table()->model()->index(3, 2));
    EXPECT_NE(drawn.pixelColor(QPoint(other.center().x(), other.top() + 1) * ratio), frame);
}

TEST_F(QtWindowTest, ControlsTellAssistiveTechnologyTheirNameAndPurpose) {
    build(3);
    QList<QWidget*> controls;
    // Widgets that Qt makes for its own use, such as the table's corner button, have no object
    // name and are left out.
    for (QWidget* widget : content()->findChildren<QWidget*>())
        if (!widget->objectName().isEmpty() &&
            (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
             qobject_cast<QAbstractItemView*>(widget) || qobject_cast<QProgressBar*>(widget)))
            controls << widget;
    // Twelve push buttons, one checkbox, two pop-ups, the table and the progress bar. A new
    // control has to be counted here, and then needs a name and a description as well.
    EXPECT_EQ(controls.size(), 17);
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty());
        EXPECT_FALSE(accessible->text(QAccessible::Description).isEmpty());
    }

    auto* batchCaption = find<QLabel>(QStringLiteral("batchCaption"));
    auto* batchPopup = find<QComboBox>(QStringLiteral("batchPopup"));
    // The buddy link lets the caption serve as the label of the pop-up beside it.
    EXPECT_EQ(batchCaption->buddy(), batchPopup);
}

TEST_F(QtWindowTest, CutTextsShowWholeInATipAndTheCountsAreNeverCut) {
    build(1);
    const QString counts =
        QStringLiteral("30000 medios · 29999 verificados · 1 pendientes · 30000 seleccionados");
    views.summaryLabel->setText(counts);
    views.destinationLabel->setText(LongPath);
    // Asks for less than the minimum, so the texts are tested at the narrowest size the window can
    // take.
    resizeContent({400, 300});

    auto* summary = find<ElidingLabel>(QStringLiteral("summaryLabel"));
    EXPECT_EQ(summary->elidedText(), counts);

    auto* destination = find<ElidingLabel>(QStringLiteral("destinationLabel"));
    ASSERT_NE(destination->elidedText(), LongPath);
    // The help event is sent by hand, which brings the tip up at once instead of after the usual
    // hover delay.
    QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), destination->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(destination, &tip);
    EXPECT_EQ(QToolTip::text(), LongPath);
    QToolTip::hideText();

    // At 24 pixels the date cannot fit, so its cell has something to show in a tip.
    table()->horizontalHeader()->resizeSection(2, 24);
    paintTable();
    const QRect cell = table()->visualRect(table()->model()->index(0, 2));
    // Help events for cells arrive at the viewport, with the position in its coordinates.
    QHelpEvent cellTip(QEvent::ToolTip, cell.center(), table()->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(table()->viewport(), &cellTip);
    // A cell's tip is rich text, which Qt wraps to a width that stays on the screen.
    EXPECT_EQ(QToolTip::text(),
              QStringLiteral("<p>%1</p>").arg(CountingTableDataSource::textFor(QStringLiteral("date"), 0)));
    QToolTip::hideText();
}

TEST_F(QtWindowTest, SmallerThumbnailsMakeDenserRows) {
    build(40);
    auto* sizes = find<QComboBox>(QStringLiteral("rowDensityPopup"));
    EXPECT_EQ(sizes->currentIndex(), 0);
    // Taken before any choice is made, as the loop below leaves the last and smallest height in
    // place.
    const int rowsAtFirst = visibleRows().second - visibleRows().first + 1;
    QList<int> heights;
    for (int choice = 0; choice < sizes->count(); ++choice) {
        sizes->setCurrentIndex(choice);
        heights << table()->rowHeight(0);
    }
    EXPECT_EQ(heights, (QList<int>{62, 44, 32}));
    // Rows of 32 instead of 62 would allow 1.9 times as many. Asking for more than 1.5 times
    // leaves room for rows that are partly hidden.
    EXPECT_GT(visibleRows().second - visibleRows().first + 1, rowsAtFirst * 3 / 2);
}

TEST_F(QtWindowTest, WindowComesBackWhereItWasAndWearsTheIcon) {
    build();
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("ar.quelmar.Importer"));
    // Different from the described 1040 by 780, so a window that ignored the saved geometry would
    // be noticed.
    window->resize(1100, 820);
    window->move(40, 30);
    QCoreApplication::processEvents();
    const QByteArray saved = toolkit.mainWindowGeometry();
    ASSERT_FALSE(saved.isEmpty());

    // A second toolkit stands for the next start of the program and is given the saved bytes
    // through the description.
    QtToolkit again(*qApp);
    MainWindowDescription description = describeWindow(&dataSource, fired);
    description.windowGeometry = saved;
    again.buildMainWindow(description);
    EXPECT_EQ(again.mainWindow()->size(), QSize(1100, 820));

    // Bytes that are no geometry have to be ignored: the window then opens at its described size.
    description.windowGeometry = QByteArrayLiteral("no geometry");
    QtToolkit fresh(*qApp);
    fresh.buildMainWindow(description);
    EXPECT_EQ(fresh.mainWindow()->centralWidget()->size(), description.contentSize);
}

TEST_F(QtWindowTest, CellsShowTheirPictureFittedOrThePlaceholderAndTheirText) {
    QImage wide(400, 200, QImage::Format_RGB32);
    wide.fill(Qt::red);
    // Set before the window is built, so that the first drawing already finds the picture.
    dataSource.pictures.insert(0, wide);
    build(2);

    const QImage shot = table()->viewport()->grab().toImage();
    const auto isRed = [&](QPoint at) {
        const QColor pixel = shot.pixelColor(at * shot.devicePixelRatio());
        // Limits instead of exact red, because scaling may blend the edges of the picture.
        return pixel.red() > 200 && pixel.green() < 80 && pixel.blue() < 80;
    };
    // 400 × 200 fits the 58 × 54 box as 58 × 29, centred in the cell.
    const QPoint centre = table()->visualRect(table()->model()->index(0, 0)).center();
    EXPECT_TRUE(isRed(centre));
    // The fitted picture reaches 29 pixels to the side of the centre and about 14 up or down. So
    // (27, 13) is still inside, while 17 down and 31 across, checked next, are outside.
    EXPECT_TRUE(isRed(centre + QPoint(27, 13)));
    EXPECT_FALSE(isRed(centre + QPoint(0, 17)));
    EXPECT_FALSE(isRed(centre + QPoint(31, 0)));

    // The placeholder is drawn where there is no picture, and read aloud as pending.
    const QRect placeholderCell = table()->visualRect(table()->model()->index(1, 0));
    // The corner of the cell stands for the empty background, and the pixels that differ from it
    // are counted as drawing.
    const QColor background = shot.pixelColor(placeholderCell.topLeft() * shot.devicePixelRatio());
    int drawn = 0;
    for (int y = placeholderCell.top(); y <= placeholderCell.bottom(); ++y)
        for (int x = placeholderCell.left(); x <= placeholderCell.right(); ++x)
            drawn += shot.pixelColor(QPoint(x, y) * shot.devicePixelRatio()) != background;
    EXPECT_GT(drawn, 100);

    const QAbstractItemModel* model = table()->model();
    EXPECT_EQ(model->index(1, 0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("Vista previa pendiente"));
    // The row with a picture has no such text, so a screen reader announces as pending just what
    // is pending.
    EXPECT_EQ(model->index(0, 0).data(Qt::AccessibleTextRole).toString(), QString());
    EXPECT_EQ(model->index(1, 1).data().toString(),
              CountingTableDataSource::textFor(QStringLiteral("name"), 1));
    EXPECT_DOUBLE_EQ(model->index(1, 1).data(Qt::FontRole).value<QFont>().pointSizeF(), inDesktopPoints(12));
    EXPECT_EQ(model->index(1, 4).data(Qt::ForegroundRole).value<QColor>(), QColor(0x2E, 0x7D, 0x32));
}

// The handle keeps the controller's numbers as they were given, while the widget shows them as
// percent. The two sides are checked separately for each case.
TEST_F(QtWindowTest, ProgressBarShowsTheControllersRangeOnItsOwnScale) {
    build();
    ProgressBar* progress = views.progress;
    auto* bar = find<QProgressBar>(QStringLiteral("progress"));
    EXPECT_FALSE(progress->isIndeterminate());
    EXPECT_EQ(progress->maxValue(), 1);
    // Whole percents: finer steps would be events a screen reader cannot keep up with.
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);

    struct Case {
        bool indeterminate;
        bool animating;
        double max;
        double value;
        int barMaximum;
        int barValue;
    };
    // 3 of 7 is 42.9 and rounds to 43; 9 of 7 stops at 100; a maximum of 0 gives 0 instead of a
    // division by zero. Indeterminate and animating sets the bar's maximum to 0, which Qt draws as
    // a busy bar; without the animation it rests empty on the normal scale.
    const Case cases[] = {
        {false, false, 1, 0.5, 100, 50}, {false, false, 7, 3, 100, 43}, {false, false, 7, 9, 100, 100},
        {false, false, 0, 0, 100, 0},    {false, true, 4, 1, 100, 25},  {true, true, 1, 0.5, 0, 0},
        {true, false, 1, 0.5, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.indeterminate << c.animating << " " << c.max << " " << c.value);
        progress->setIndeterminate(c.indeterminate);
        progress->setMaxValue(c.max);
        progress->setValue(c.value);
        c.animating ? progress->startAnimation() : progress->stopAnimation();
        EXPECT_EQ(progress->isIndeterminate(), c.indeterminate);
        EXPECT_EQ(progress->isAnimating(), c.animating);
        EXPECT_EQ(progress->maxValue(), c.max);
        // The value is not cut to the maximum here: in the third case the handle still answers 9
        // with a maximum of 7.
        EXPECT_EQ(progress->value(), c.value);
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), c.barMaximum);
        EXPECT_EQ(bar->value(), c.barValue);
    }
}

// The two calls may come in either order, so the toolkit has to hold a menu that arrives before
// its window. Both orders must end in the same menu bar.
TEST_F(QtWindowTest, MenuIsBuiltWhetherItComesBeforeOrAfterTheWindow) {
    for (const bool menuFirst : {true, false}) {
        SCOPED_TRACE(menuFirst ? "menu first" : "window first");
        // A toolkit of its own for each round, since the fixture's one already serves a different
        // purpose and the order of calls has to start from nothing.
        QtToolkit ownToolkit(*qApp);
        QStringList menuFired;
        if (menuFirst)
            ownToolkit.setMainMenu(describeMenu(menuFired));
        ownToolkit.buildMainWindow(describeWindow(&dataSource, fired));
        if (!menuFirst)
            ownToolkit.setMainMenu(describeMenu(menuFired));

        const QList<QAction*> menus = ownToolkit.mainWindow()->menuBar()->actions();
        ASSERT_EQ(menus.size(), 1);
        EXPECT_EQ(menus.constFirst()->text(), QStringLiteral("Quelmar Importer"));
        const QList<QAction*> items = menus.constFirst()->menu()->actions();
        ASSERT_EQ(items.size(), 3);
        EXPECT_EQ(items[0]->text(), QStringLiteral("Acerca de Quelmar Importer"));
        EXPECT_TRUE(items[0]->shortcut().isEmpty());
        EXPECT_TRUE(items[1]->isSeparator());
        EXPECT_EQ(items[2]->text(), QStringLiteral("Salir"));
        EXPECT_EQ(items[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        // Ctrl+Q quits also while a sheet has the focus: each sheet carries the menu's actions.
        EXPECT_EQ(items[2]->shortcutContext(), Qt::ApplicationShortcut);
        AlertDescription sheet;
        sheet.style = AlertStyle::Informational;
        sheet.messageText = QStringLiteral("hoja");
        sheet.buttons = {QStringLiteral("Aceptar")};
        // An empty handler is allowed: the sheet is then shown without anybody waiting for its
        // answer.
        ownToolkit.beginSheet(sheet, {});
        const auto sheets = ownToolkit.mainWindow()->findChildren<QDialog*>();
        ASSERT_FALSE(sheets.isEmpty());
        EXPECT_TRUE(sheets.constLast()->actions().contains(items[2]));
        // Triggered while the sheet is still open, so an open question does not block the menu.
        items[2]->trigger();
        items[0]->trigger();
        EXPECT_EQ(menuFired, (QStringList{QStringLiteral("quit"), QStringLiteral("about")}));
        // The content keeps its size under the menu bar.
        EXPECT_EQ(ownToolkit.mainWindow()->centralWidget()->size(), QSize(1040, 780));
    }
}

TEST_F(QtWindowTest, AboutPanelNamesTheApplicationAndItsVersionOnce) {
    build();
    QCoreApplication::setApplicationVersion(QStringLiteral("2.5"));
    toolkit.showAboutPanel();
    // The version belongs to the whole application, so it is put back before any assertion could
    // leave the test. The panel has to have read it by now.
    QCoreApplication::setApplicationVersion(QString());
    QPointer<QDialog> panel = toolkit.aboutPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    QStringList texts;
    for (const QLabel* label : panel->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QGuiApplication::applicationDisplayName()));
    EXPECT_TRUE(texts.contains(QStringLiteral("Versión 2.5")));

    // Asking again while the panel is open has to bring back the same panel, not a second one.
    toolkit.showAboutPanel();
    EXPECT_EQ(toolkit.aboutPanel(), panel);
    // The panel has a single button, and pressing it closes and deletes the panel.
    panel->findChild<QPushButton*>()->click();
    deleteClosedWidgets();
    EXPECT_TRUE(panel.isNull());
}

/// An alert and what its handler received.
class QtSheetTest : public QtWindowTest {
protected:
    void SetUp() override { build(); }

    // Writes name, response and field text, separated by spaces, such as "a 1000 BORRAR". A sheet
    // without a field leaves the text empty, so its entry ends in a space.
    AlertResponseHandler recordInto(const QString& name) {
        return [this, name](int response, const QString& fieldText) {
            answers << QStringLiteral("%1 %2 %3").arg(name).arg(response).arg(fieldText);
        };
    }
    AlertDialog* currentAlert() const { return qobject_cast<AlertDialog*>(toolkit.currentSheet()); }

    // A question with the action first, "Cancelar" last and a text field. The word in the field is
    // a placeholder, not content, so it still has to be typed.
    static AlertDescription confirmation() {
        AlertDescription alert;
        alert.style = AlertStyle::Critical;
        alert.messageText = QStringLiteral("¿Borrar TODO el contenido multimedia del iPhone?");
        alert.informativeText = QStringLiteral("Escribí BORRAR para confirmar.");
        alert.buttons = {QStringLiteral("Borrar todo"), QStringLiteral("Cancelar")};
        alert.textField = AlertDescription::TextField{{320, 24}, QStringLiteral("BORRAR")};
        return alert;
    }

    QStringList answers;
};

TEST_F(QtSheetTest, SheetReturnsAtOnceAndAnswersWithTheButtonAndTheField) {
    struct Case {
        const char* what;
        std::function<void(AlertDialog*)> answer;
        QString expected;
    };
    // The buttons are numbered from 1000 in their order. Escape and Return both answer 1001, the
    // cancel button, even though the right word has been typed, and the field's text is passed on
    // whatever the answer.
    const Case cases[] = {
        {"first button", [](AlertDialog* alert) { alert->buttons().at(0)->click(); },
         QStringLiteral("a 1000 BORRAR")},
        {"second button", [](AlertDialog* alert) { alert->buttons().at(1)->click(); },
         QStringLiteral("a 1001 BORRAR")},
        {"Escape", [](AlertDialog* alert) { QTest::keyClick(alert, Qt::Key_Escape); },
         QStringLiteral("a 1001 BORRAR")},
        {"Return", [](AlertDialog* alert) { QTest::keyClick(alert->field(), Qt::Key_Return); },
         QStringLiteral("a 1001 BORRAR")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answers.clear();
        toolkit.beginSheet(confirmation(), recordInto(QStringLiteral("a")));
        QPointer<AlertDialog> alert = currentAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_TRUE(alert->isVisible());
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        EXPECT_EQ(alert->parentWidget(), window);
        // beginSheet() has returned and the sheet is visible with no answer yet, so it does not
        // wait for the user.
        EXPECT_TRUE(answers.isEmpty());

        QStringList texts;
        for (const QLabel* label : alert->findChildren<QLabel*>())
            texts << label->text();
        EXPECT_TRUE(texts.contains(confirmation().messageText));
        EXPECT_TRUE(texts.contains(confirmation().informativeText));
        ASSERT_EQ(alert->buttons().size(), 2);
        EXPECT_EQ(alert->buttons().at(0)->text(), QStringLiteral("Borrar todo"));
        EXPECT_FALSE(alert->buttons().at(0)->isDefault());
        EXPECT_TRUE(alert->buttons().at(1)->isDefault());
        EXPECT_EQ(alert->buttons().at(1)->text(), QStringLiteral("Cancelar"));
        ASSERT_NE(alert->field(), nullptr);
        EXPECT_EQ(alert->field()->size(), QSize(320, 24));
        EXPECT_EQ(alert->field()->placeholderText(), QStringLiteral("BORRAR"));

        QTest::keyClicks(alert->field(), QStringLiteral("BORRAR"));
        c.answer(alert);
        // The answer arrives within the click or key press itself, before the sheet is deleted.
        EXPECT_EQ(answers, QStringList{c.expected});
        deleteClosedWidgets();
        EXPECT_TRUE(alert.isNull());
        EXPECT_EQ(toolkit.currentSheet(), nullptr);
    }
}

TEST_F(QtSheetTest, DetailsStandInABoxOfTheirOwnThatScrolls) {
    AlertDescription alert;
    alert.style = AlertStyle::Informational;
    alert.messageText = QStringLiteral("Importación terminada: 1 correctos, 30 con error.");
    QStringList lines;
    for (int i = 1; i <= 30; ++i)
        lines << QStringLiteral("IMG_%1.JPG: Se perdió la conexión").arg(i, 4, 10, QLatin1Char('0'));
    // One line per failed file, thirty in all, with the numbers padded to four digits: IMG_0001 to
    // IMG_0030.
    alert.details = lines.join(QLatin1Char('\n'));
    alert.buttons = {QStringLiteral("Aceptar")};
    toolkit.beginSheet(alert, {});
    AlertDialog* sheet = currentAlert();
    ASSERT_NE(sheet, nullptr);
    auto* details = sheet->findChild<QPlainTextEdit*>(QStringLiteral("alertDetails"));
    ASSERT_NE(details, nullptr);
    EXPECT_TRUE(details->isReadOnly());
    EXPECT_EQ(details->toPlainText(), alert.details);
    // Thirty lines do not make the alert taller than the screen: they scroll.
    EXPECT_LT(sheet->height(), 500);
    EXPECT_GT(details->verticalScrollBar()->maximum(), 0);
    sheet->buttons().constFirst()->click();

    // With no details there is no box at all, instead of an empty one. The first sheet has been
    // answered but not yet deleted, so the new one must take its place as the current sheet
    // regardless.
    alert.details.clear();
    toolkit.beginSheet(alert, {});
    EXPECT_EQ(currentAlert()->findChild<QPlainTextEdit*>(), nullptr);
    currentAlert()->buttons().constFirst()->click();
}

TEST_F(QtSheetTest, SheetsAskedTogetherWaitTheirTurnAndNoneIsLost) {
    AlertDescription info;
    info.style = AlertStyle::Informational;
    info.messageText = QStringLiteral("Importación terminada.");
    info.buttons = {QStringLiteral("Aceptar")};
    toolkit.beginSheet(info, recordInto(QStringLiteral("first")));
    // Asks for another sheet from inside its own answer. That one joins the end of the queue,
    // behind "last", which was asked earlier.
    toolkit.beginSheet(confirmation(), [this, info](int response, const QString& fieldText) {
        recordInto(QStringLiteral("second"))(response, fieldText);
        toolkit.beginSheet(info, recordInto(QStringLiteral("asked while answering")));
    });
    // Has no handler, but still takes its turn. Its place in the list below is a null string,
    // meaning that no answer is recorded.
    toolkit.beginSheet(info, {});
    toolkit.beginSheet(info, recordInto(QStringLiteral("last")));

    const QString expected[] = {QStringLiteral("first 1000 "), QStringLiteral("second 1001 "), QString(),
                                QStringLiteral("last 1000 "), QStringLiteral("asked while answering 1000 ")};
    for (const QString& answer : expected) {
        SCOPED_TRACE(answer.toStdString());
        AlertDialog* alert = currentAlert();
        ASSERT_NE(alert, nullptr);
        // Sheets that are waiting have no dialog yet, so exactly one exists at any turn.
        EXPECT_EQ(window->findChildren<AlertDialog*>().size(), 1);
        answers.clear();
        // The last button is "Cancelar" in the confirmation, hence 1001, and the single "Aceptar"
        // in the others, hence 1000.
        alert->buttons().constLast()->click();
        EXPECT_EQ(answers, answer.isNull() ? QStringList() : QStringList{answer});
        // The answered dialog has to be really gone before the next round counts the dialogs
        // again.
        deleteClosedWidgets();
    }
    EXPECT_EQ(toolkit.currentSheet(), nullptr);
}

TEST_F(QtSheetTest, PictureIsScaledProportionallyToFitItsBox) {
    struct Case {
        QSize image;
        QSize shown;
    };
    // The box is 640 by 460. 1200 × 600 is bound by its width, 600 × 640 / 1200 = 320; 300 × 900
    // by its height, 300 × 460 / 900 = 153. The small square is enlarged until its height fits.
    const Case cases[] = {{{1200, 600}, {640, 320}},
                          {{100, 100}, {460, 460}},
                          {{640, 460}, {640, 460}},
                          {{300, 900}, {153, 460}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.image.width() << "x" << c.image.height());
        AlertDescription preview;
        preview.messageText = QStringLiteral("IMG_0001.HEIC");
        preview.informativeText = QStringLiteral("2,1 MB · foto");
        preview.buttons = {QStringLiteral("Cerrar")};
        QImage image(c.image, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        preview.picture = AlertDescription::Picture{{640, 460}, image};
        toolkit.beginSheet(preview, {});

        AlertDialog* alert = currentAlert();
        ASSERT_NE(alert, nullptr);
        const auto* picture = alert->findChild<QLabel*>(QStringLiteral("alertPicture"));
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->size(), QSize(640, 460));
        // Measured in logical pixels, since on a dense screen the pixmap itself may hold more.
        EXPECT_EQ(picture->pixmap().deviceIndependentSize().toSize(), c.shown);
        alert->buttons().constFirst()->click();
        deleteClosedWidgets();
    }
}

TEST_F(QtSheetTest, ArrowKeysStepToTheNeighboursThatExistAndEscapeCloses) {
    struct Case {
        const char* what;
        bool previous;
        bool next;
        Qt::Key key;
        std::optional<int> response; ///< absent: the sheet stays open
    };
    // Left and up mean the previous item, right and down the next. At either end the key does
    // nothing and the sheet stays. With a single button, Escape answers as that button.
    const Case cases[] = {
        {"left", true, true, Qt::Key_Left, AlertPreviousItemReturn},
        {"up", true, true, Qt::Key_Up, AlertPreviousItemReturn},
        {"right", true, true, Qt::Key_Right, AlertNextItemReturn},
        {"down", true, true, Qt::Key_Down, AlertNextItemReturn},
        {"left on the first", false, true, Qt::Key_Left, std::nullopt},
        {"right on the last", true, false, Qt::Key_Right, std::nullopt},
        {"Escape", true, true, Qt::Key_Escape, AlertFirstButtonReturn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AlertDescription preview;
        preview.messageText = QStringLiteral("IMG_0002.HEIC");
        preview.informativeText = QStringLiteral("2,1 MB · foto");
        preview.buttons = {QStringLiteral("Cerrar")};
        preview.picture = AlertDescription::Picture{{640, 460}, QImage(64, 48, QImage::Format_RGB32)};
        preview.hasPreviousItem = c.previous;
        preview.hasNextItem = c.next;
        answers.clear();
        toolkit.beginSheet(preview, recordInto(QStringLiteral("p")));
        QPointer<AlertDialog> alert = currentAlert();
        ASSERT_NE(alert, nullptr);
        const auto* picture = alert->findChild<QLabel*>(QStringLiteral("alertPicture"));
        EXPECT_EQ(picture->accessibleName(), QStringLiteral("Vista previa de IMG_0002.HEIC"));
        EXPECT_EQ(picture->accessibleDescription(), preview.informativeText);

        // Sent to the widget that has the focus, so the arrows have to work from wherever the
        // sheet put it.
        QTest::keyClick(alert->focusWidget(), c.key);
        if (c.response) {
            EXPECT_EQ(answers, QStringList{QStringLiteral("p %1 ").arg(*c.response)});
        } else {
            EXPECT_TRUE(answers.isEmpty());
            // The sheet that stayed open is closed here, or the next case would wait behind it.
            alert->buttons().constFirst()->click();
        }
        deleteClosedWidgets();
        EXPECT_TRUE(alert.isNull());
    }

    toolkit.beginSheet(confirmation(), {});
    ASSERT_NE(currentAlert(), nullptr);
    const QLineEdit* field = currentAlert()->field();
    // The field has no caption of its own, so the placeholder serves as its name and the
    // explanation as its description.
    EXPECT_EQ(field->accessibleName(), QStringLiteral("BORRAR"));
    EXPECT_EQ(field->accessibleDescription(), confirmation().informativeText);
    currentAlert()->buttons().constLast()->click();
    deleteClosedWidgets();
}

TEST_F(QtSheetTest, FolderChooserAnswersTheChosenFolderOrNothing) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("Fotos")));
    const QString chosenFolder = QDir(root.path()).filePath(QStringLiteral("Fotos"));
    struct Case {
        const char* what;
        QString startIn;
        std::function<void(QFileDialog*)> answer;
        std::optional<QString> expected;
    };
    // Finds the button by its role, so the test does not depend on its text, which the description
    // can change. It returns after the click because the dialog may be closing by then.
    const auto press = [](QFileDialog* chooser, QDialogButtonBox::ButtonRole role) {
        auto* buttons = chooser->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        for (QAbstractButton* button : buttons->buttons())
            if (buttons->buttonRole(button) == role)
                return button->click();
        FAIL() << "no button of role " << role;
    };
    const Case cases[] = {
        {"cancelled", root.path(),
         [&](QFileDialog* chooser) { press(chooser, QDialogButtonBox::RejectRole); }, std::nullopt},
        {"folder chosen", root.path(),
         [&](QFileDialog* chooser) {
             // Enters the folder and then accepts with nothing picked inside it: the folder being
             // shown is the answer.
             chooser->setDirectory(chosenFolder);
             press(chooser, QDialogButtonBox::AcceptRole);
         },
         chosenFolder},
        {"starts above a folder not made yet",
         QDir(root.path()).filePath(QStringLiteral("Importaciones iPhone/Mi iPhone")),
         [&](QFileDialog* chooser) { press(chooser, QDialogButtonBox::AcceptRole); }, root.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FolderChooserDescription description;
        description.directory = c.startIn;
        description.prompt = QStringLiteral("Usar esta carpeta");
        // Two levels of absence: the outer one empty means that the handler has not been called,
        // the inner one that it was called and the user cancelled.
        std::optional<std::optional<QString>> received;
        toolkit.beginFolderChooser(description, [&](std::optional<QString> path) { received = path; });

        QPointer<QFileDialog> chooser = qobject_cast<QFileDialog*>(toolkit.currentSheet());
        ASSERT_NE(chooser, nullptr);
        EXPECT_FALSE(received.has_value());
        EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
        EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(chooser->testOption(QFileDialog::ShowDirsOnly));
        // The run's languages are Spanish: the desktop's chooser is allowed, and the offscreen platform,
        // having none, falls back on Qt's own.
        EXPECT_FALSE(chooser->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_FALSE(chooser->testOption(QFileDialog::ReadOnly));
        EXPECT_EQ(chooser->labelText(QFileDialog::Accept), QStringLiteral("Usar esta carpeta"));
        // The same folder in all three cases. In the last, two levels of the requested path do not
        // exist, and the chooser opens at the nearest one that does.
        EXPECT_EQ(chooser->directory().absolutePath(), root.path());

        c.answer(chooser);
        // Must stop the test here if there was no answer, because the next line reads the inner
        // value.
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(*received, c.expected);
        deleteClosedWidgets();
        EXPECT_TRUE(chooser.isNull());
    }
}

/// Receives what the program asks the desktop to open.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // QDesktopServices finds this by the name "open", so it has to stay a slot with a QUrl
    // parameter.
    void open(const QUrl& url) { urls << url; }
};

// The first language alone decides: English followed by Spanish answers false. The region may
// follow a hyphen or an underscore, and an empty list counts as not Spanish.
TEST(DesktopIntegrationTest, TheDesktopsDialogsAreUsedOnlyWhenItsFirstLanguageIsSpanish) {
    const struct {
        QStringList languages;
        bool spanish;
    } cases[] = {
        {{QStringLiteral("es-AR"), QStringLiteral("es")}, true},
        {{QStringLiteral("es_ES")}, true},
        {{QStringLiteral("en-US"), QStringLiteral("es")}, false},
        {{QStringLiteral("C")}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.languages.join(u',').toStdString());
        EXPECT_EQ(desktopSpeaksSpanish(c.languages), c.spanish);
    }
}

TEST(DesktopIntegrationTest, NearestExistingFolderClimbsToAFolderThatExists) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir folder(root.path());
    ASSERT_TRUE(folder.mkdir(QStringLiteral("Fotos")));
    QFile file(folder.filePath(QStringLiteral("nota.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // An existing folder is its own answer. A file gives the folder that holds it, a path with two
    // missing levels climbs to "Fotos", and a path with nothing real in it ends at the root.
    const QPair<QString, QString> cases[] = {
        {folder.filePath(QStringLiteral("Fotos")), folder.filePath(QStringLiteral("Fotos"))},
        {folder.filePath(QStringLiteral("nota.txt")), root.path()},
        {folder.filePath(QStringLiteral("Fotos/2024/2024-03-07")), folder.filePath(QStringLiteral("Fotos"))},
        {QStringLiteral("/no existe/en ningún lado"), QStringLiteral("/")},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(nearestExistingFolder(path), expected);
    }
}

TEST(DesktopIntegrationTest, RevealingAFolderNotMadeYetOpensTheNearestOne) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    OpenedUrls opened;
    // Takes over file addresses for the whole process, so that no file manager really opens during
    // the test.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    revealInFileViewer(QDir(root.path()).filePath(QStringLiteral("Importaciones iPhone/Mi iPhone")));
    // Removed before the check, because the handler refers to a local object that goes away with
    // this test.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(root.path())});
}

// Fixes the order in run(): the launch comes first, then the events that were already waiting, and
// one notice of termination at the end. Both ways of ending have to give the same three calls.
TEST(QtToolkitRunTest, StartsBeforeAnyEventAndTerminatesOnceOnTheWayOut) {
    CountingTableDataSource noRows;
    QStringList fired;
    struct Case {
        const char* what;
        std::function<void(QtToolkit&)> endFromStartUp;
    };
    const Case cases[] = {
        {"quit during start-up", [](QtToolkit& toolkit) { toolkit.quit(); }},
        {"the window closed",
         [&](QtToolkit& toolkit) {
             toolkit.buildMainWindow(describeWindow(&noRows, fired));
             // Queued, so the window closes once the loop is running and not in the middle of the
             // launch.
             QMetaObject::invokeMethod(toolkit.mainWindow(), &QWidget::close, Qt::QueuedConnection);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QtToolkit toolkit(*qApp);
        RecordingApplicationDelegate delegate;
        // Runs inside the launch call. In the first case it asks to quit before the loop has
        // begun, and that request must not be lost.
        delegate.onLaunch = [&] { c.endFromStartUp(toolkit); };
        // Posted before the loop runs: start-up must come first all the same.
        QTimer::singleShot(0, [&] { delegate.calls << QStringLiteral("event"); });
        const LoopGuard guard;

        EXPECT_EQ(toolkit.run(delegate), 0);
        EXPECT_FALSE(guard.stuck());
        // "event" is expected in both cases: even when quitting was asked for during the launch,
        // what was already waiting is handled before the end.
        EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("launched"), QStringLiteral("event"),
                                               QStringLiteral("terminating")}));
    }
}

} // namespace

#include "qt_toolkit_test.moc"
