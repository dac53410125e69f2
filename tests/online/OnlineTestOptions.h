#pragma once
// Client options for the local HTTPS server: its CA trusted, and time-outs no load
// reaches, so a slow machine never ends a transfer; the tests of the time-outs set short
// ones of their own.

#include "archive/online/HttpClient.h"
#include "support/HttpsTestServer.h"
#include "support/WaitLimit.h"

#include <QString>

namespace kestrova::test {

inline THttpOptions TestOptions(const THttpsTestServer& aServer) {
    THttpOptions options;
    options.BaseUrl = QString::fromStdString(aServer.BaseUrl());
    options.CaFile = THttpsTestServer::CaFile();
    options.ConnectTimeout = cWaitLimit;
    options.StallTimeout = cWaitLimit;
    return options;
}

} // namespace kestrova::test
