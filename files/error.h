#pragma once

#include <QString>

#include <optional>

/// A failure as the system described it. `description` is what the user is shown; it may be empty
/// when the source gave none.
struct Error {
    QString domain;
    int code = 0;
    /// What happened and what to do, in plain Spanish, for the user.
    QString description;
    /// The library's or the system's own words, for the log or an alert's details; may be empty.
    QString details = {};
};
using MaybeError = std::optional<Error>;

/// The system's description of an errno value, as an Error of the "POSIX" domain.
Error posixError(int errnoValue);
