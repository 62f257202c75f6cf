#pragma once

#include <QList>

#include <sys/resource.h>
#include <unistd.h>

namespace qelt::test {

// While it lives no file can be opened: every descriptor below a lowered
// limit is taken, as when a process has run out of them.
class DescriptorsExhausted
{
public:
    DescriptorsExhausted()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit low = m_old;
        low.rlim_cur = 32;
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd = ::dup(2); fd >= 0; fd = ::dup(2))
            m_taken.append(fd);
    }
    ~DescriptorsExhausted()
    {
        for (int fd : std::as_const(m_taken))
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_old);
    }
    DescriptorsExhausted(const DescriptorsExhausted &) = delete;
    DescriptorsExhausted &operator=(const DescriptorsExhausted &) = delete;

private:
    rlimit m_old = {};
    QList<int> m_taken;
};

} // namespace qelt::test
