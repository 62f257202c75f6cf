#pragma once

#include <QString>

namespace qelt::diagrampage {

// The Content-Security-Policy of both pages: only scripts carrying `nonce`
// run, and nothing is fetched but inline styles and data: images and fonts.
QString contentSecurityPolicy(const QString &nonce);

// The head every page starts with: charset, policy and viewport.
QString head(const QString &nonce);

// A fresh random nonce (Base64 of 16 bytes).
QString newNonce();

} // namespace qelt::diagrampage
