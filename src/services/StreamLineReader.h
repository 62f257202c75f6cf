#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace qelt {

// Cuts a byte stream into lines at line feeds. Lines are views into the
// reader's buffer, so nothing is copied per line. A line (without its line
// break) may not grow past the limit: as soon as one does, whether its line
// feed has come or not, the reader stops rather than hold more of it.
class StreamLineReader
{
public:
    static constexpr qsizetype kMaxLineBytes = 16 * 1024 * 1024;

    explicit StreamLineReader(qsizetype maxLineBytes = kMaxLineBytes);

    // Takes the bytes that arrived; views handed out before go stale.
    void feed(const QByteArray &bytes);
    // The next complete line, without its line feed, valid until the next feed.
    std::optional<QByteArrayView> takeLine();
    // What is left after the body ended without a final line feed.
    std::optional<QByteArrayView> takeRemainder();
    // A line passed the limit; no further line is given out.
    bool isOverlong() const { return m_overlong; }

private:
    QByteArray m_buffer;
    qsizetype m_start = 0;   // first unread byte of m_buffer
    qsizetype m_scanned = 0; // m_buffer[m_start, m_scanned) holds no line feed
    qsizetype m_maxLineBytes;
    bool m_overlong = false;
};

} // namespace qelt
