#pragma once
// Client options for the local HTTPS server: its CA trusted, short time-outs.

#include "archive/online/HttpClient.h"
#include "support/HttpsTestServer.h"

#include <QString>

namespace kestrova::test {

inline THttpOptions TestOptions(const THttpsTestServer& aServer) {
    THttpOptions options;
    options.BaseUrl = QString::fromStdString(aServer.BaseUrl());
    options.CaFile = THttpsTestServer::CaFile();
    options.ConnectTimeout = std::chrono::seconds(10);
    options.StallTimeout = std::chrono::seconds(5);
    return options;
}

} // namespace kestrova::test
