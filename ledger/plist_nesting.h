#pragma once

#include <QByteArray>

/// Deeper than any record needs (a receipt is two levels down): libplist reads, frees and writes
/// trees recursively, and a few megabytes of nested arrays would overflow the stack.
inline constexpr int kMaxPlistNesting = 32;

/// Whether the XML property list nests its arrays and dictionaries no deeper than kMaxPlistNesting.
/// Counts every opening tag the parser could take for one, so it errs towards refusing.
bool xmlNestingWithin(const QByteArray& xml);
/// The same for a binary property list, read from its offset table without building a tree.
bool binaryNestingWithin(const QByteArray& content);
