#include "webdiagram/DiagramProfile.h"

#include "webdiagram/WebRootScheme.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace qelt {

namespace {

// The page posts through window.qeltDiagram.postMessage; this shim carries
// those posts over the web channel, holding back any made before it is up.
QString bridgeScript()
{
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    channelScript.open(QIODevice::ReadOnly);
    return QString::fromUtf8(channelScript.readAll()) + QStringLiteral(R"JS(
(function () {
  if (window.top !== window || window.qeltDiagram) return;
  var queue = [];
  var bridge = null;
  var handler = { postMessage: function (body) { if (bridge) bridge.post(body); else queue.push(body); } };
  Object.defineProperty(window, 'qeltDiagram', { value: handler });
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.qeltDiagram;
    queue.forEach(function (body) { bridge.post(body); });
    queue = [];
  });
})();
)JS");
}

} // namespace

QWebEngineProfile *diagramProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (profile)
        return profile;
    // The scheme before the profile: this is the first the engine sees.
    webrootscheme::registerScheme();
    profile = new QWebEngineProfile(QCoreApplication::instance());
    webrootscheme::install(profile);
    QWebEngineSettings *settings = profile->settings();
    // Pages and their library both come through the "qelt-web" scheme, so a
    // page needs no file: access and gets none; what else it may read, its
    // content security policy decides (its own nonce'd scripts, data: images).
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    QWebEngineScript script;
    script.setName(QStringLiteral("qeltDiagramBridge"));
    script.setSourceCode(bridgeScript());
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    profile->scripts()->insert(script);
    return profile;
}

} // namespace qelt
