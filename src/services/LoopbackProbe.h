#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

#include <chrono>

namespace qelt {

struct ProbeAnswer
{
    int status = 0; // 0: no HTTP answer (refused, timed out, not HTTP)
    QByteArray body;
};

// GET `url` on a local server, given up after `timeout` without data. All
// probes share one network access manager owned by the application, so a
// probe still running when its manager goes away finishes harmlessly.
QCoro::Task<ProbeAnswer> probeGet(QUrl url, std::chrono::milliseconds timeout);

} // namespace qelt
