#pragma once
// Opening a web address in the user's default browser.

#include <string>

#include "util/result.h"

namespace ostrel::platform {

// Hands `url` to the desktop's opener (xdg-open here) as its one argument,
// never through a shell, and does not wait for it. Only an http or https
// address is opened; any other fails ("not a web address: {}") and starts
// nothing. Fails too when no opener is installed or it cannot be started;
// the browser's own errors are not seen.
Status open_in_browser(const std::string& url);

}  // namespace ostrel::platform
