#pragma once

#include "models/appstate/AppState.h"
#include "support/AppStateHarness.h"

#include <QList>
#include <QUrl>

#include <memory>
#include <vector>

class QTcpSocket;

namespace qelt::test {

// Browser sign-in against loopback: the state's real sign-in coordinator,
// whose browser is a socket of the test that calls the coordinator's
// callback address; the key exchange is the fake gateway (at kExchangePath).
struct SignIn
{
    static constexpr const char *kExchangePath = "/api/v1/auth/keys";

    SignIn();
    ~SignIn();

    AppStateHarness harness;
    std::unique_ptr<AppState> state;
    QList<QUrl> opened;          // every address the browser was asked to open
    bool browserOpens = true;    // false: the desktop has no browser
    bool browserCallsBack = true; // false: the user never finishes in the browser
    std::vector<std::unique_ptr<QTcpSocket>> browsers;

    // What the browser does once the user authorized: requests the callback.
    void callBack(const QUrl &authorization);
};

} // namespace qelt::test
