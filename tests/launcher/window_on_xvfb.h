#pragma once

// The installer window open on an Xvfb of its own, as the launcher opens it on an X11
// desktop, for the tests that drive it from the launcher's steps in this process.

#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"
#include "ui/installer_window.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gravik::test {

class WindowOnXvfb {
public:
    // Starts the server, points this process at it (DISPLAY, no Wayland, SDL's X11
    // driver) until the end, opens the window and waits for the server to show it;
    // false with the reason in `error`.
    bool open(std::string& error)
    {
        if (!m_server.start(error))
            return false;
        m_environment.set("DISPLAY", m_server.display());
        m_environment.set("WAYLAND_DISPLAY", std::nullopt);
        m_environment.set("SDL_VIDEODRIVER", "x11");
        m_window = std::make_unique<InstallerWindow>();
        if (!openInstallerWindow(*m_window, error))
            return false;
        m_ids = waitForWindows(m_server.display(), "Open Gravik Installer", 1, std::chrono::seconds(20));
        if (m_ids.size() != 1) {
            error = "the server shows " + std::to_string(m_ids.size()) + " installer windows";
            return false;
        }
        return true;
    }

    const std::string& display() const { return m_server.display(); }
    // The X window's id, for xwd and xdotool.
    const std::string& windowId() const { return m_ids.front(); }
    InstallerWindowOwner& window() { return m_window; }

private:
    // In this order, so that the window closes first and the server ends last.
    XvfbServer m_server;
    EnvironmentOverride m_environment;
    std::vector<std::string> m_ids;
    InstallerWindowOwner m_window;
};

} // namespace gravik::test
