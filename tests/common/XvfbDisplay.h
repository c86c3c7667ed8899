#pragma once
#include <string>

#include "NetNamespace.h"

// Starts an X server of our own (Xvfb, screen "WxHxD", never resetting) in `xvfb` on a free display
// number from `first` on, and returns its name (":170") once the display answers a client; "" with the
// reason in *why when none could be started or ours did not answer within 30 s. Every test's display.
std::string StartXvfb(ChildProcess& xvfb, int first, const std::string& screen, std::string* why);
