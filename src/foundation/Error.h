#pragma once

#include <QString>

namespace qelt {

// The one failure type of the program: every failure carries the text a user
// is shown. `kind` lets callers tell failures apart without parsing the text.
struct Error
{
    enum class Kind {
        Generic,
        Io,          // a file could not be read or written
        Decoding,    // JSON that does not fit the expected shape
        Encoding,    // a value that cannot be written as JSON
        Cancelled,
    };

    Kind kind = Kind::Generic;
    QString text;

    static Error generic(QString text) { return {Kind::Generic, std::move(text)}; }
    static Error io(QString text) { return {Kind::Io, std::move(text)}; }
    static Error decoding(QString text) { return {Kind::Decoding, std::move(text)}; }
    static Error encoding(QString text) { return {Kind::Encoding, std::move(text)}; }
    static Error cancelled(QString text = QStringLiteral("Cancelled")) { return {Kind::Cancelled, std::move(text)}; }

    bool operator==(const Error &) const = default;
};

} // namespace qelt
