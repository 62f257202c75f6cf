#include "services/StreamLineReader.h"

namespace qelt {

namespace {

// The length of the line in [start, end) without a carriage return that is,
// or may turn out to be, the first half of its line break.
qsizetype lineLength(const QByteArray &buffer, qsizetype start, qsizetype end)
{
    return end - start - (end > start && buffer[end - 1] == '\r' ? 1 : 0);
}

} // namespace

StreamLineReader::StreamLineReader(qsizetype maxLineBytes)
    : m_maxLineBytes(maxLineBytes)
{
}

void StreamLineReader::feed(const QByteArray &bytes)
{
    if (m_start == m_buffer.size()) {
        // Nothing unread: share the new bytes rather than copy them.
        m_buffer = bytes;
        m_start = m_scanned = 0;
        return;
    }
    // Dropping the read front only moves the start; the unread part is kept.
    m_buffer.remove(0, m_start);
    m_scanned -= m_start;
    m_start = 0;
    m_buffer.append(bytes);
}

std::optional<QByteArrayView> StreamLineReader::takeLine()
{
    if (m_overlong)
        return std::nullopt;
    const qsizetype end = m_buffer.indexOf('\n', m_scanned);
    if (end < 0) {
        m_scanned = m_buffer.size();
        m_overlong = lineLength(m_buffer, m_start, m_scanned) > m_maxLineBytes;
        return std::nullopt;
    }
    if (lineLength(m_buffer, m_start, end) > m_maxLineBytes) {
        m_overlong = true;
        return std::nullopt;
    }
    const QByteArrayView line(m_buffer.constData() + m_start, end - m_start);
    m_start = m_scanned = end + 1;
    return line;
}

std::optional<QByteArrayView> StreamLineReader::takeRemainder()
{
    if (m_overlong || m_start >= m_buffer.size())
        return std::nullopt;
    if (lineLength(m_buffer, m_start, m_buffer.size()) > m_maxLineBytes) {
        m_overlong = true;
        return std::nullopt;
    }
    const QByteArrayView rest(m_buffer.constData() + m_start, m_buffer.size() - m_start);
    m_start = m_scanned = m_buffer.size();
    return rest;
}

} // namespace qelt
