// Looks at an X display for the window tests, in a process of its own: the tests
// drive a window from a second thread while SDL, in the same process, forks to
// show a message box, and a child forked while another thread holds Xlib's lock
// never gets it. Run and ended per question, this program holds no lock anyone
// else needs.
//
//   gravik-x-probe DISPLAY windows NAME      ids of the visible top-level windows named NAME
//   gravik-x-probe DISPLAY pixel WINDOW X Y  the pixel's colour as six hex digits
//   gravik-x-probe DISPLAY close WINDOW      asks the window to close (WM_DELETE_WINDOW)
//   gravik-x-probe DISPLAY class WINDOW      the window's WM_CLASS as "instance class"
//   gravik-x-probe DISPLAY size WINDOW       the window's size as WIDTHxHEIGHT
//   gravik-x-probe DISPLAY column WINDOW X RGB  how many pixels of column X have the
//                                           colour (six hex digits)
//   gravik-x-probe DISPLAY box WINDOW RGB    the smallest rectangle holding every pixel
//                                           of the colour, as "X Y WIDTH HEIGHT"
//   gravik-x-probe DISPLAY resources TEXT    sets the X resources (what xrdb loads)
//   gravik-x-probe DISPLAY ping WINDOW MS    asks whether the window is alive as a window
//                                           manager does (_NET_WM_PING); prints the
//                                           milliseconds to the answer, fails after MS

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Windows come and go while the tests look at them; Xlib's default answer to a
// request about a vanished window is to end the process. Here the request fails.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// _NET_WM_NAME when set (SDL's message boxes write it, and WM_NAME, in UTF-8,
// which xdotool's name search does not read), else WM_NAME.
std::string windowName(Display* display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data && type == utf8 && format == 8)
        name.assign(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    if (!name.empty())
        return name;
    XTextProperty text{};
    if (XGetWMName(display, window, &text) && text.value && text.format == 8)
        name.assign(reinterpret_cast<const char*>(text.value), text.nitems);
    if (text.value)
        XFree(text.value);
    return name;
}

int listWindows(Display* display, const std::string& name)
{
    // Without a window manager every top-level window is a child of the root.
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 1;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            windowName(display, children[i]) == name)
            std::printf("%lu\n", children[i]);
    }
    if (children)
        XFree(children);
    return 0;
}

int printPixel(Display* display, Window window, int x, int y)
{
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 1;
    // The server's 24-bit TrueColor visual: red, green and blue in the low three bytes.
    std::printf("%06lx\n", XGetPixel(image, 0, 0) & 0xffffffUL);
    XDestroyImage(image);
    return 0;
}

int closeWindow(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    return sent != 0 ? 0 : 1;
}

int printClass(Display* display, Window window)
{
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint))
        return 1;
    std::printf("%s %s\n", hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "");
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return 0;
}

int printSize(Display* display, Window window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
        return 1;
    std::printf("%dx%d\n", attributes.width, attributes.height);
    return 0;
}

int countInColumn(Display* display, Window window, int x, unsigned long rgb)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
        return 1;
    XImage* image = XGetImage(display, window, x, 0, 1, static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return 1;
    int count = 0;
    for (int y = 0; y < attributes.height; ++y)
        count += (XGetPixel(image, 0, y) & 0xffffffUL) == rgb ? 1 : 0;
    XDestroyImage(image);
    std::printf("%d\n", count);
    return 0;
}

int printBox(Display* display, Window window, unsigned long rgb)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
        return 1;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return 1;
    int left = attributes.width;
    int top = attributes.height;
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            if ((XGetPixel(image, x, y) & 0xffffffUL) != rgb)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    XDestroyImage(image);
    if (right < 0)
        return 1;
    std::printf("%d %d %d %d\n", left, top, right - left + 1, bottom - top + 1);
    return 0;
}

int setResources(Display* display, const char* text)
{
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text), static_cast<int>(std::strlen(text)));
    XSync(display, False);
    return 0;
}

int ping(Display* display, Window window, int timeoutMs)
{
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom pingAtom = XInternAtom(display, "_NET_WM_PING", False);
    const Window root = DefaultRootWindow(display);
    // The answer is the same message, sent back to the root window.
    XSelectInput(display, root, SubstructureNotifyMask);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(pingAtom);
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = static_cast<long>(window);
    const auto start = std::chrono::steady_clock::now();
    if (!XSendEvent(display, window, False, NoEventMask, &event))
        return 1;
    XFlush(display);
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent answer{};
            XNextEvent(display, &answer);
            if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
                static_cast<Atom>(answer.xclient.data.l[0]) == pingAtom &&
                static_cast<Window>(answer.xclient.data.l[2]) == window) {
                const auto took = std::chrono::steady_clock::now() - start;
                std::printf("%lld\n",
                            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
                return 0;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return 1;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        ::poll(&connection, 1, static_cast<int>(left.count()));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: gravik-x-probe DISPLAY windows NAME | pixel WINDOW X Y | close WINDOW | class WINDOW | "
                             "size WINDOW | column WINDOW X RGB | box WINDOW RGB | resources TEXT | "
                             "ping WINDOW MS\n");
        return 2;
    }
    XSetErrorHandler(ignoreXError);
    Display* display = XOpenDisplay(argv[1]);
    if (!display)
        return 1;
    const std::string command = argv[2];
    int status = 2;
    if (command == "windows")
        status = listWindows(display, argv[3]);
    else if (command == "pixel" && argc == 6)
        status = printPixel(display, std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]), std::atoi(argv[5]));
    else if (command == "close")
        status = closeWindow(display, std::strtoul(argv[3], nullptr, 10));
    else if (command == "class")
        status = printClass(display, std::strtoul(argv[3], nullptr, 10));
    else if (command == "size")
        status = printSize(display, std::strtoul(argv[3], nullptr, 10));
    else if (command == "column" && argc == 6)
        status = countInColumn(display, std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]),
                               std::strtoul(argv[5], nullptr, 16));
    else if (command == "box" && argc == 5)
        status = printBox(display, std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 16));
    else if (command == "resources")
        status = setResources(display, argv[3]);
    else if (command == "ping" && argc == 5)
        status = ping(display, std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]));
    XCloseDisplay(display);
    return status;
}
