#pragma once
// Opening a page or a web address in the desktop's browser, with the opener's own result.
#include <QUrl>
#include <string>

#include "QdxTypes.h"

// How long the opener's result is waited for. An opener still running then has started a browser
// that holds it (xdg-open without a desktop runs the browser itself): the page counts as opened.
constexpr int kPageOpenerWaitMs = 8000;

// Hands url to xdg-open, or without it to the programs BROWSER names (":"-separated, "%s" for the
// address), and waits for the result with the window events handled but no input taken. TRUE when
// the opener ended with 0 or still runs after kPageOpenerWaitMs; else FALSE with the cause in why.
QDX_API BOOL OpenInBrowser(const QUrl& url, std::string& why);
