#include "ui/console/console_toolkit.h"

#include <QCoreApplication>

namespace {
// The line that announces the file under way; the next one replaces it on a terminal.
const QString kCopyingPrefix = QStringLiteral("Copiando ");
const QString kFiguresSeparator = QStringLiteral(" · ");

/// Names come from the phone: a control character in one must neither drive the terminal (escape
/// sequences) nor split a line that a script reads.
QString printable(QString text) {
    for (QChar& character : text) {
        if (character.category() == QChar::Other_Control) {
            character = QChar::ReplacementCharacter;
        }
    }
    return text;
}

void writeLine(std::FILE* stream, const QString& text, const char* ending) {
    std::fputs(printable(text).toUtf8().constData(), stream);
    std::fputs(ending, stream);
    std::fflush(stream);
}
} // namespace

void ConsoleLabel::setText(const QString& text) {
    const bool changed = text != text_;
    text_ = text;
    if (changed && changed_) {
        changed_(text);
    }
}

void ConsoleTable::selectRows(const QList<int>& rows, bool extendSelection) {
    selectRowsIn(selection_, rows, extendSelection);
    if (dataSource) {
        dataSource->tableSelectionDidChange();
    }
}

void ConsoleTable::deselectAll() {
    selection_.clear();
    if (dataSource) {
        dataSource->tableSelectionDidChange();
    }
}

ConsoleToolkit::ConsoleToolkit(ConsoleStreams streams)
    : streams_(streams), deviceLabel_([this](const QString& text) {
          printText(text);
          notifyChanged();
      }),
      statusLabel_([this](const QString& text) { statusChanged(text); }) {}

int ConsoleToolkit::run(ApplicationDelegate& delegate) {
    delegate.applicationDidFinishLaunching();
    QCoreApplication::exec();
    delegate.applicationWillTerminate();
    endProgressLine();
    return exitCode_;
}

void ConsoleToolkit::quit() {
    quitWithCode(0);
}

void ConsoleToolkit::quitWithCode(int code) {
    exitCode_ = code;
    // Queued: a quit asked for before the event loop runs would be lost.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

MainWindowViews ConsoleToolkit::buildMainWindow(const MainWindowDescription& description) {
    // The window's first words ask to connect the phone; here that is said only if the wait lasts.
    statusLabel_.setTextQuietly(description.statusLabel.text);
    lastStatus_ = description.statusLabel.text;
    table.dataSource = description.dataSource;
    popUp.selected = description.selectedBatchSize;
    return MainWindowViews{&deviceLabel_,
                           &statusLabel_,
                           &summaryLabel_,
                           &destinationLabel_,
                           &table,
                           &popUp,
                           &checkbox_,
                           &importSelection_,
                           &importBatch_,
                           &importAll_,
                           &preview_,
                           &deleteSelection_,
                           &deleteImported_,
                           &deleteAll_,
                           &progress,
                           &chooseDestination_,
                           &stop_};
}

void ConsoleToolkit::beginSheet(const AlertDescription& alert, AlertResponseHandler handler) {
    const QString text = alert.informativeText.isEmpty()
                             ? alert.messageText
                             : alert.messageText + QStringLiteral(": ") + alert.informativeText;
    // An offer beside the news (show a folder) has nobody to take it up here.
    const bool confirmation = alert.buttons.size() > 1 && !alert.optionalAction;
    int response = alert.optionalAction ? AlertFirstButtonReturn + int(alert.buttons.size()) - 1
                                        : AlertFirstButtonReturn;
    if (confirmation) {
        // Any other button than the first is a refusal; the second is always the one offered.
        response = AlertFirstButtonReturn + 1;
        printAlert(text + QStringLiteral(" (no confirmado)"));
    } else if (alert.style == AlertStyle::Critical) {
        errors_.append(alert.informativeText);
        printAlert(text);
    } else if (!(streams_.readTogether && text == lastStatus_)) {
        // Read together, a summary that the status line has just shown would read twice.
        printAlert(text);
    }
    // What the window keeps behind the summary: which files failed, or stayed on the phone, and why.
    // A summary that counts them is no answer to which ones.
    if (!alert.details.isEmpty()) {
        for (const QString& line : alert.details.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            printAlert(line);
        }
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, handler = std::move(handler), response] {
            if (handler) {
                handler(response, QString());
            }
            notifyChanged();
        },
        Qt::QueuedConnection);
}

void ConsoleToolkit::beginFolderChooser(const FolderChooserDescription&, FolderChooserHandler handler) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [handler = std::move(handler)] {
            if (handler) {
                handler(std::nullopt);
            }
        },
        Qt::QueuedConnection);
}

void ConsoleToolkit::printText(const QString& line) {
    endProgressLine();
    writeLine(streams_.texts, line, "\n");
}

void ConsoleToolkit::printAlert(const QString& line) {
    if (streams_.alerts == streams_.texts) {
        endProgressLine();
    } else if (progressLineOpen_) {
        // The alert lands on the terminal under the progress line, not in the middle of it.
        writeLine(streams_.texts, QString(), "\n");
        progressLineOpen_ = false;
    }
    writeLine(streams_.alerts, line, "\n");
}

void ConsoleToolkit::statusChanged(const QString& text) {
    if (text == lastStatus_) {
        return;
    }
    lastStatus_ = text;
    const bool copying = text.startsWith(kCopyingPrefix);
    if (streams_.textsOnTerminal && copying) {
        // Back to the start of the line and clear what the last one left.
        std::fputs("\r\033[K", streams_.texts);
        writeLine(streams_.texts, text, "");
        progressLineOpen_ = true;
    } else if (!copying) {
        printText(text);
    } else if (const QString file = text.section(kFiguresSeparator, 0, 0); file != lastCopyingLine_) {
        // A log keeps one line per file: the figures that follow the name change every few seconds.
        lastCopyingLine_ = file;
        printText(text);
    }
    notifyChanged();
}

void ConsoleToolkit::endProgressLine() {
    if (progressLineOpen_) {
        writeLine(streams_.texts, QString(), "\n");
        progressLineOpen_ = false;
    }
}

void ConsoleToolkit::notifyChanged() {
    if (changed_) {
        changed_();
    }
}
