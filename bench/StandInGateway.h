#pragma once

#include "support/ReservedPort.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace qelt::bench {

// The stand-in gateway service (tests/support/StandInService.cpp) answering
// as a healthy gateway holding an OpenRouter key and no sessions, with the
// sample answers of tests/fixtures, on a loopback port of its own; stopped
// when it goes.
class StandInGateway
{
public:
    StandInGateway() = default;
    ~StandInGateway();
    StandInGateway(const StandInGateway &) = delete;
    StandInGateway &operator=(const StandInGateway &) = delete;

    // Starts it and waits until /health answers.
    bool start();
    QString url() const;

private:
    test::ReservedPort m_port;
    QTemporaryDir m_scratch;
    QProcess m_service;
};

} // namespace qelt::bench
