#include "services/StreamLineReader.h"

namespace qelt {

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
    const qsizetype end = m_buffer.indexOf('\n', m_scanned);
    if (end < 0) {
        m_scanned = m_buffer.size();
        return std::nullopt;
    }
    const QByteArrayView line(m_buffer.constData() + m_start, end - m_start);
    m_start = m_scanned = end + 1;
    return line;
}

std::optional<QByteArrayView> StreamLineReader::takeRemainder()
{
    if (m_start >= m_buffer.size())
        return std::nullopt;
    const QByteArrayView rest(m_buffer.constData() + m_start, m_buffer.size() - m_start);
    m_start = m_scanned = m_buffer.size();
    return rest;
}

} // namespace qelt
