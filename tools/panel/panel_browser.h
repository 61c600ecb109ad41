// Starting the user's browser on the panel's address: the system's default browser on Windows
// (ShellExecuteW); on Linux the first command of $BROWSER that exists (colon-separated, as other
// programs read it; "%s" in an entry stands for the address, else the address comes last), else
// xdg-open. Each is split into words here and started directly, never through a shell, so that
// neither the environment nor the address is read as a command line.
#pragma once

#include <string>
#include <vector>

namespace tarvok {

// Says so on standard error when no browser could be started; never fails the panel.
void OpenBrowser(const std::string& address);

#if !defined(_WIN32)
// The commands OpenBrowser tries, in order, as argument lists.
std::vector<std::vector<std::string>> BrowserCommands(const std::string& address);
#endif

}  // namespace tarvok
