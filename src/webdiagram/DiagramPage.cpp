#include "webdiagram/DiagramPage.h"

namespace qelt {

void DiagramPage::expectOwnLoad(const QUrl &url)
{
    m_expecting = true;
    m_expected = url;
}

bool DiagramPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type);
    if (!isMainFrame || !m_expecting)
        return false;
    const bool own = m_expected.isEmpty() ? url.scheme() == u"data" : url == m_expected;
    if (own)
        m_expecting = false;
    return own;
}

} // namespace qelt
