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
        Transport,   // no connection, refused, timed out, connection lost
        BadStatus,   // an HTTP answer outside 200...299; `status` holds its code
        Stream,      // a streamed reply that failed or brought nothing
        InvalidURL,
        Refused,     // the client refused what it was sent: past a limit, or sent to another address
    };

    Kind kind = Kind::Generic;
    QString text;
    int status = 0;

    static Error generic(QString text) { return {Kind::Generic, std::move(text), 0}; }
    static Error io(QString text) { return {Kind::Io, std::move(text), 0}; }
    static Error decoding(QString text) { return {Kind::Decoding, std::move(text), 0}; }
    static Error encoding(QString text) { return {Kind::Encoding, std::move(text), 0}; }
    static Error cancelled(QString text = QStringLiteral("Cancelled")) { return {Kind::Cancelled, std::move(text), 0}; }
    static Error transport(QString text) { return {Kind::Transport, std::move(text), 0}; }

    bool operator==(const Error &) const = default;
};

} // namespace qelt
