#pragma once

// A toolkit that draws nothing and remembers everything: what the controller asked of the window,
// which alerts it attached and with which handlers, so that a test can press their buttons.

#include "ui/stored_views.h"
#include "ui/toolkit.h"

#include <algorithm>

class RecordingLabel : public Label {
public:
    void setText(const QString& text) override {
        text_ = text;
        history.append(text);
    }
    QString text() const override { return text_; }
    QString text_;
    QStringList history;
};

class RecordingControl : public Control {
public:
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    bool isEnabled() const override { return enabled_; }
    void setToolTip(const QString& text) override { toolTip = text; }
    bool enabled_ = true;
    QString toolTip;
};

class RecordingCheckbox : public Checkbox {
public:
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    bool isEnabled() const override { return enabled_; }
    bool isOn() const override { return on_; }
    void setOn(bool on) override { on_ = on; }
    bool enabled_ = true;
    bool on_ = false;
};

class RecordingPopUp : public PopUp {
public:
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    bool isEnabled() const override { return enabled_; }
    QString titleOfSelectedItem() const override { return selected_; }
    bool enabled_ = true;
    QString selected_;
};

using RecordingProgressBar = StoredProgressBar;

class RecordingTable : public Table {
public:
    void reloadData() override { ++reloads; }
    void reloadCells(int row, const QList<int>& columns) override { cellReloads.append({row, columns}); }
    void insertRows(const QList<int>& rows) override {
        insertions.append(rows);
        insertRowsIn(selection_, rows);
    }
    QList<int> selectedRows() const override { return selection_; }
    void selectRows(const QList<int>& rows, bool extendSelection) override {
        selectRowsIn(selection_, rows, extendSelection);
        notify();
    }
    void deselectAll() override {
        selection_.clear();
        notify();
    }
    void showRow(int row) override { shownRows.append(row); }
    void setEmptyText(const QString& text) override { emptyText = text; }
    void notify() {
        if (dataSource) {
            dataSource->tableSelectionDidChange();
        }
    }

    TableDataSource* dataSource = nullptr;
    QList<int> selection_;
    int reloads = 0;
    QList<std::pair<int, QList<int>>> cellReloads;
    QList<QList<int>> insertions;
    QList<int> shownRows;
    QString emptyText;
};

class RecordingToolkit : public Toolkit {
public:
    struct Sheet {
        AlertDescription alert;
        AlertResponseHandler handler;
    };

    int run(ApplicationDelegate& delegate) override {
        delegate.applicationDidFinishLaunching();
        delegate.applicationWillTerminate();
        return 0;
    }
    void quit() override { ++quitRequests; }
    void activateIgnoringOtherApps() override { ++activations; }
    void showAboutPanel() override { ++aboutPanels; }
    void setMainMenu(const MenuDescription& description) override { menu = description; }

    MainWindowViews buildMainWindow(const MainWindowDescription& description) override {
        window = description;
        table.dataSource = description.dataSource;
        popUp.selected_ = description.selectedBatchSize;
        deviceLabel.text_ = description.deviceLabel.text;
        statusLabel.text_ = description.statusLabel.text;
        summaryLabel.text_ = description.summaryLabel.text;
        destinationLabel.text_ = description.destinationLabel.text;
        return MainWindowViews{
            &deviceLabel,    &statusLabel,     &summaryLabel, &destinationLabel,  &table,   &popUp,
            &checkbox,       &importSelection, &importBatch,  &importAll,         &preview, &deleteSelection,
            &deleteImported, &deleteAll,       &progress,     &chooseDestination, &stop};
    }

    QByteArray mainWindowGeometry() const override { return geometry; }

    void beginSheet(const AlertDescription& alert, AlertResponseHandler handler) override {
        sheets.append({alert, std::move(handler)});
    }
    void beginFolderChooser(const FolderChooserDescription& chooser, FolderChooserHandler handler) override {
        chooserRequests.append(chooser);
        chooserHandlers.append(std::move(handler));
    }
    void revealInFileViewer(const QString& path) override { revealed.append(path); }
    double devicePixelRatio() const override { return pixelRatio; }
    void notifyIfInactive(const QString& text) override { notifications.append(text); }

    /// Presses a button of the oldest open sheet, typing `fieldText` into its field first.
    void press(int response, const QString& fieldText = QString()) {
        Sheet sheet = sheets.takeFirst();
        if (sheet.handler) {
            sheet.handler(response, fieldText);
        }
    }

    /// What each open sheet says: the title, or the text of an error alert.
    QStringList sheetTexts() const {
        QStringList texts;
        for (const Sheet& sheet : sheets) {
            texts.append(sheet.alert.messageText == QStringLiteral("Error") ? sheet.alert.informativeText
                                                                            : sheet.alert.messageText);
        }
        return texts;
    }

    /// The enabled state of the nine import and deletion controls, in the window's order.
    QList<bool> controlStates() const {
        return {importSelection.isEnabled(), importBatch.isEnabled(),    importAll.isEnabled(),
                preview.isEnabled(),         popUp.isEnabled(),          checkbox.isEnabled(),
                deleteSelection.isEnabled(), deleteImported.isEnabled(), deleteAll.isEnabled()};
    }

    MainWindowDescription window;
    MenuDescription menu;
    RecordingLabel deviceLabel, statusLabel, summaryLabel, destinationLabel;
    RecordingTable table;
    RecordingPopUp popUp;
    RecordingCheckbox checkbox;
    RecordingControl importSelection, importBatch, importAll, preview, deleteSelection, deleteImported, deleteAll;
    RecordingControl chooseDestination, stop;
    RecordingProgressBar progress;
    QList<Sheet> sheets;
    QList<FolderChooserDescription> chooserRequests;
    QList<FolderChooserHandler> chooserHandlers;
    QStringList revealed;
    QStringList notifications;
    int quitRequests = 0;
    int activations = 0;
    int aboutPanels = 0;
    QByteArray geometry; ///< what mainWindowGeometry() answers
    double pixelRatio = 1;
};
