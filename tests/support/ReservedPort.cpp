#include "support/ReservedPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qelt::test {

namespace {

// A socket bound to 127.0.0.1:0 with SO_REUSEPORT, or -1.
int reservingSocket()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0
        || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

quint16 boundPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

} // namespace

ReservedPort::ReservedPort()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = reservingSocket();
        if (fd < 0)
            qFatal("cannot reserve a port on 127.0.0.1: %s", std::strerror(errno));
        const quint16 port = boundPort(fd);
        if (port != 0 && (port < 8741 || port > 8743)) {
            m_socket = fd;
            m_port = port;
            return;
        }
        ::close(fd);
    }
    qFatal("no port to reserve on 127.0.0.1");
}

ReservedPort::~ReservedPort()
{
    release();
}

void ReservedPort::release()
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

} // namespace qelt::test
