#pragma once

// The toolkit layer for a terminal or a script: no window and no display. The window's texts become
// lines on standard output, alerts become lines on standard error, and every confirmation is
// cancelled: what the command line does, it asks the controller for directly.

#include "ui/stored_views.h"
#include "ui/toolkit.h"

#include <QList>
#include <QString>

#include <cstdio>
#include <functional>

class ConsoleToolkit;

class ConsoleLabel : public Label {
public:
    using Changed = std::function<void(const QString&)>;
    explicit ConsoleLabel(Changed changed = {}) : changed_(std::move(changed)) {}
    void setText(const QString& text) override;
    QString text() const override { return text_; }
    /// Takes the text without reporting a change.
    void setTextQuietly(const QString& text) { text_ = text; }

private:
    QString text_;
    Changed changed_;
};

class ConsoleControl : public Control {
public:
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    bool isEnabled() const override { return enabled_; }

private:
    bool enabled_ = true;
};

class ConsoleCheckbox : public Checkbox {
public:
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    bool isEnabled() const override { return enabled_; }
    bool isOn() const override { return false; }
    /// Deleting after an import is never switched on from the command line.
    void setOn(bool) override {}

private:
    bool enabled_ = true;
};

class ConsolePopUp : public PopUp {
public:
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    bool isEnabled() const override { return enabled_; }
    QString titleOfSelectedItem() const override { return selected; }
    QString selected;

private:
    bool enabled_ = true;
};

class ConsoleTable : public Table {
public:
    void reloadData() override {}
    void reloadCells(int, const QList<int>&) override {}
    void insertRows(const QList<int>& rows) override { insertRowsIn(selection_, rows); }
    QList<int> selectedRows() const override { return selection_; }
    void selectRows(const QList<int>& rows, bool extendSelection) override;
    void deselectAll() override;
    void showRow(int) override {}
    void setEmptyText(const QString&) override {}
    TableDataSource* dataSource = nullptr;

private:
    QList<int> selection_;
};

/// Where the texts go. Standard output is kept for the listing when it is machine-readable.
struct ConsoleStreams {
    std::FILE* texts = stdout;
    std::FILE* alerts = stderr;
    /// Progress lines overwrite one another in place instead of piling up.
    bool textsOnTerminal = false;
    bool alertsOnTerminal = false;
    /// Both streams end up in one place (a terminal, a file, the journal): a summary the status line
    /// has just shown is not written again as an alert.
    bool readTogether = false;
};

class ConsoleToolkit final : public Toolkit {
public:
    explicit ConsoleToolkit(ConsoleStreams streams);

    /// The exit code is the one given to quitWithCode(), 0 after quit().
    int run(ApplicationDelegate& delegate) override;
    void quit() override;
    void quitWithCode(int code);
    void activateIgnoringOtherApps() override {}
    void showAboutPanel() override {}
    void setMainMenu(const MenuDescription&) override {}
    MainWindowViews buildMainWindow(const MainWindowDescription& description) override;
    /// Informational and error alerts are written out; a confirmation is answered, later, from the
    /// main thread's queue as any sheet would be.
    void beginSheet(const AlertDescription& alert, AlertResponseHandler handler) override;
    /// There is nobody to choose a folder: the chooser is cancelled.
    void beginFolderChooser(const FolderChooserDescription& chooser, FolderChooserHandler handler) override;
    void revealInFileViewer(const QString&) override {}
    /// A terminal draws no pictures.
    double devicePixelRatio() const override { return 1; }
    /// A terminal has no window behind others: the summary line is the notice.
    void notifyIfInactive(const QString&) override {}
    bool namesEveryFile() const override { return true; }

    /// Called after every change the controller makes to the texts, and after a confirmation was
    /// answered: the caller reads the controller's state again.
    void setChangeHandler(std::function<void()> changed) { changed_ = std::move(changed); }
    /// What the window's status line and summary say now.
    QString statusText() const { return statusLabel_.text(); }
    QString summaryText() const { return summaryLabel_.text(); }
    /// Error alerts shown so far, by their text.
    const QStringList& errors() const { return errors_; }

    /// Writes a line of the caller's own to the texts' stream, ending any progress line first.
    void printText(const QString& line);
    void printAlert(const QString& line);

    ConsolePopUp popUp;
    ConsoleTable table;
    StoredProgressBar progress;

private:
    void statusChanged(const QString& text);
    void endProgressLine();
    void notifyChanged();

    ConsoleStreams streams_;
    int exitCode_ = 0;
    bool progressLineOpen_ = false;
    QString lastStatus_;
    /// The file part of the last copying line written to a log.
    QString lastCopyingLine_;
    QStringList errors_;
    std::function<void()> changed_;
    ConsoleLabel deviceLabel_, statusLabel_, summaryLabel_, destinationLabel_;
    ConsoleCheckbox checkbox_;
    ConsoleControl importSelection_, importBatch_, importAll_, preview_;
    ConsoleControl deleteSelection_, deleteImported_, deleteAll_;
    ConsoleControl chooseDestination_, stop_;
};
