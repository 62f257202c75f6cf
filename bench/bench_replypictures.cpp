// A reply of ten copies of a costly drawing and an ordinary photo, sent
// through the real send pipeline to an in-process gateway and shown in the
// transcript: from its "done" to the reply finished (footer on, sending
// over; target 1 s), and to the photo shown (target 5 s), beside raw Qt
// decoding and showing the same photo on the UI thread.
#include "BenchHarness.h"
#include "BenchPictures.h"
#include "EventLoopStall.h"

#include "support/GatewayRequests.h"
#include "support/HostilePictures.h"
#include "support/gui/PaneFixture.h"
#include "views/ViewContext.h"
#include "views/chat/ReplyMedia.h"
#include "views/chat/images/MarkdownImageView.h"
#include "views/chat/transcript/MessageListView.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

namespace {

constexpr double kFinishedMs = 1000;
constexpr double kPhotoMs = 5000;

QByteArray event(const char *name, const QJsonObject &fields)
{
    return qelt::test::FakeGateway::sse(name, QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

struct Figures
{
    double finishedMs = -1;
    double photoMs = -1;
};

Figures project(const QString &reply)
{
    qelt::test::PaneFixture pane;
    qelt::ReplyMedia media([&pane] { return pane.state.generatedImagesDir(); }, pane.clipboard, pane.fileDialogs);
    qelt::ViewContext context{pane.state, pane.theme.store, pane.fileDialogs, pane.clipboard, &media};
    auto &gateway = pane.harness.gateway;
    gateway.replyJson("GET", "/health", 200, qelt::test::healthyBody());
    gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray());
    gateway.answer("POST", "/v1/chat/stream",
                   qelt::test::FakeGateway::Answer::stream(
                       200, {{event("token", {{QStringLiteral("content"), reply}})
                                  + event("done", {{QStringLiteral("model"), QStringLiteral("acme/painter")},
                                                   {QStringLiteral("cost_usd"), 0.01},
                                                   {QStringLiteral("input_tokens"), 10},
                                                   {QStringLiteral("output_tokens"), 5000}}),
                              0}}));
    qelt::ChatSession session = qelt::ChatSession::fresh();
    pane.state.sessions = {session};
    pane.state.selectedSessionID = session.id;
    pane.state.showIntelligencePanel = false;
    pane.state.preview = qelt::PreviewResponse{};
    pane.state.analysisStatus = qelt::AnalysisStatus::ready();
    qelt::MessageListView list(context, QStringLiteral("qelt.message.bottom"));
    list.resize(900, 4000);
    list.show();

    QElapsedTimer clock;
    qint64 arrived = -1;
    QObject::connect(&pane.state, &qelt::AppState::sessionsChanged, &list, [&] {
        const auto &messages = pane.state.sessions().first().messages;
        if (arrived < 0 && !messages.isEmpty() && messages.last().content.contains(u"And a photo"))
            arrived = clock.elapsed();
    });
    pane.state.draft = QStringLiteral("Draw ten and show a photo");
    clock.start();
    pane.state.send();
    Figures figures;
    qelt::bench::largestStall([&] {
        if (arrived >= 0 && figures.finishedMs < 0 && !pane.state.isSending())
            figures.finishedMs = double(clock.elapsed() - arrived);
        if (arrived >= 0 && figures.photoMs < 0) {
            for (const auto *image : list.viewport()->findChildren<qelt::MarkdownImageView *>()) {
                if (image->alt() == u"photo" && image->hasImage())
                    figures.photoMs = double(clock.elapsed() - arrived);
            }
        }
        return figures.finishedMs >= 0 && figures.photoMs >= 0;
    }, std::chrono::seconds(120));
    return figures;
}

double baseline(const QByteArray &photo)
{
    qelt::bench::PlainPictureWindow plain;
    QElapsedTimer clock;
    clock.start();
    plain.showPicture(photo);
    return double(clock.nsecsElapsed()) / 1e6;
}

const qelt::bench::Register registered("pictures/reply-finished-at-done", [] {
    const QByteArray photo = qelt::bench::ordinaryPng();
    const QString drawing = QStringLiteral("data:image/svg+xml;base64,")
                            + QString::fromLatin1(qelt::test::hostile::svgOfDeepStyles().toBase64());
    QString reply = QStringLiteral("Ten drawings:\n\n");
    for (int i = 0; i < 10; ++i)
        reply += QStringLiteral("![drawing](") + drawing + QStringLiteral(")\n\n");
    reply += QStringLiteral("And a photo:\n\n![photo](data:image/png;base64,") + QString::fromLatin1(photo.toBase64())
             + QStringLiteral(")\n");
    std::vector<double> finished, shown, raw;
    for (int round = 0; round < 2; ++round) {
        raw.push_back(baseline(photo));
        const Figures figures = project(reply);
        finished.push_back(figures.finishedMs < 0 ? 1e9 : figures.finishedMs);
        shown.push_back(figures.photoMs < 0 ? 1e9 : figures.photoMs);
    }
    std::printf("ten costly drawings and a 1,280 x 960 photo in one reply; baseline: raw Qt showing the photo %.1f ms\n",
                qelt::bench::median(raw));
    bool met = qelt::bench::report("  from its \"done\" to the reply finished", qelt::bench::median(finished), kFinishedMs);
    return qelt::bench::report("  from its \"done\" to the photo shown", qelt::bench::median(shown), kPhotoMs) && met;
}, qelt::bench::Register::onDemand);

} // namespace
