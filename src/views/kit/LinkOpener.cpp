#include "views/kit/LinkOpener.h"

#include <QDesktopServices>

namespace qelt::LinkOpener {

namespace {

Opener &current()
{
    static Opener opener;
    return opener;
}

} // namespace

bool isOpenable(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"mailto")
        return !url.path().isEmpty();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

bool open(const QUrl &url)
{
    if (!isOpenable(url))
        return false;
    if (current())
        current()(url);
    else
        QDesktopServices::openUrl(url);
    return true;
}

void setOpener(Opener opener)
{
    current() = std::move(opener);
}

} // namespace qelt::LinkOpener
