#pragma once

// A question or a piece of news for the user, as the parts that decide it describe it: the window
// shows it as a sheet, the command line answers it without asking.

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

enum class AlertStyle { Warning = 0, Informational = 1, Critical = 2 };

/// A sheet attached to the main window. The first button answers 1000, the second 1001, and so on.
/// Return and Escape answer like the last button: a confirmation's "Cancelar".
struct AlertDescription {
    AlertStyle style = AlertStyle::Warning;
    QString messageText;
    QString informativeText;
    QStringList buttons;
    struct TextField {
        QSize size;
        QString placeholder;
        /// Return in the field answers the first button when the field reads exactly this, and does
        /// nothing otherwise: typing the word is the deliberate act. Empty: Return answers as elsewhere.
        QString returnConfirmsWhen = {};
    };
    /// A single-line field under the texts; its content reaches the response handler.
    std::optional<TextField> textField;
    struct Picture {
        QSize size;
        QImage image; ///< scaled proportionally, up or down, to fit `size`
    };
    std::optional<Picture> picture;
    /// The arrow keys close the sheet with AlertPreviousItemReturn or AlertNextItemReturn, each only
    /// when there is such an item.
    bool hasPreviousItem = false;
    bool hasNextItem = false;
    /// A longer text under everything else, in a box of its own that scrolls: one line per item.
    QString details;
    /// The first button offers something besides the news (showing a folder): a front end that cannot
    /// offer it shows the alert as information, answered with the last button.
    bool optionalAction = false;
};

inline constexpr int AlertFirstButtonReturn = 1000;
inline constexpr int AlertPreviousItemReturn = 990;
inline constexpr int AlertNextItemReturn = 991;
