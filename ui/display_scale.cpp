/*
 * Works out the whole-number scale for the installer window: desktopScale prefers GDK_SCALE and
 * falls back to the X resource Xft.dpi, which xftDpi reads from the resource string of the default
 * display.
 */
#include "ui/display_scale.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace gravik {

int desktopScale(const char* gdkScale, std::optional<double> dpi)
{
    if (gdkScale && *gdkScale) {
        char* end = nullptr;
        const long value = std::strtol(gdkScale, &end, 10);
        // A value with trailing characters, such as "2x", or one outside 1 to MAX_WINDOW_SCALE
        // falls through to the dpi.
        if (*end == '\0' && value >= 1 && value <= MAX_WINDOW_SCALE)
            return static_cast<int>(value);
    }
    if (dpi && std::isfinite(*dpi)) {
        // For example 144 dpi gives floor(1.5) = 1 and 192 gives 2; anything below 96 gives 0,
        // which falls through to 1.
        const double scale = std::floor(*dpi / 96.0);
        if (scale >= 1)
            return scale >= MAX_WINDOW_SCALE ? MAX_WINDOW_SCALE : static_cast<int>(scale);
    }
    return 1;
}

std::optional<double> xftDpi()
{
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return std::nullopt;
    // The resources that xrdb loads live on the root window; a desktop writes
    // Xft.dpi there for every toolkit.
    const char* resources = XResourceManagerString(display.get());
    if (!resources)
        return std::nullopt;
    XrmInitialize();
    const std::unique_ptr<std::remove_pointer_t<XrmDatabase>, void (*)(XrmDatabase)> database(
        XrmGetStringDatabase(resources), XrmDestroyDatabase);
    if (!database)
        return std::nullopt;
    char* type = nullptr;
    XrmValue value{};
    if (!XrmGetResource(database.get(), "Xft.dpi", "Xft.Dpi", &type, &value) || !value.addr ||
        !type || std::strcmp(type, "String") != 0)
        return std::nullopt;
    char* end = nullptr;
    const double dpi = std::strtod(value.addr, &end);
    // Only text with no leading number is refused; "120abc" still reads as 120.
    if (end == value.addr)
        return std::nullopt;
    return dpi;
}

} // namespace gravik
