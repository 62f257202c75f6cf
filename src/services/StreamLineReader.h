#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace qelt {

// Cuts a byte stream into lines at line feeds. Lines are views into the
// reader's buffer, so nothing is copied per line.
class StreamLineReader
{
public:
    // Takes the bytes that arrived; views handed out before go stale.
    void feed(const QByteArray &bytes);
    // The next complete line, without its line feed, valid until the next feed.
    std::optional<QByteArrayView> takeLine();
    // What is left after the body ended without a final line feed.
    std::optional<QByteArrayView> takeRemainder();

private:
    QByteArray m_buffer;
    qsizetype m_start = 0;   // first unread byte of m_buffer
    qsizetype m_scanned = 0; // m_buffer[m_start, m_scanned) holds no line feed
};

} // namespace qelt
