#pragma once

#include <QUrl>

#include <functional>

// Links in replies: model output may point anywhere, so only web and mail
// links leave the application.
namespace qelt::LinkOpener {

// http, https and mailto.
bool isOpenable(const QUrl &url);

// Opens `url` with the desktop when it is openable; answers whether it did.
bool open(const QUrl &url);

// What open() hands an openable link to (the desktop's browser by default);
// an empty function restores the default.
using Opener = std::function<void(const QUrl &url)>;
void setOpener(Opener opener);

} // namespace qelt::LinkOpener
