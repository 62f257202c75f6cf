#pragma once

#include <QtGlobal>

namespace qelt::test {

// A loopback port held for one test. The socket is bound with SO_REUSEPORT
// but never listens: connections to the port are refused and the system
// gives it to nobody else (no bind to port 0, no outgoing connection), while
// a stand-in told to share it (SO_REUSEPORT too) can listen on it. Never one
// of the product's own ports (8741-8743).
class ReservedPort
{
public:
    ReservedPort(); // qFatal when no port can be had
    ~ReservedPort();
    ReservedPort(const ReservedPort &) = delete;
    ReservedPort &operator=(const ReservedPort &) = delete;

    quint16 port() const { return m_port; }
    // Lets the port go early, for a listener that keeps it to itself.
    void release();

private:
    int m_socket = -1;
    quint16 m_port = 0;
};

} // namespace qelt::test
