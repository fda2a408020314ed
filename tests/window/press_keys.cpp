// Test tool of the window suite: gives the input focus to the shown top-level window
// whose name holds argv[1] (or is the rest of argv[1] after a leading "=") and presses
// each chord of argv[2..] ("Control_L+Shift_L+Tab") as real key events through the X
// server (XTEST): keys go down in order and up in reverse.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The window's name as UTF-8 (_NET_WM_NAME), else its legacy name.
std::string name_of(Display* d, Window w) {
    Atom type;
    int format;
    unsigned long n, rest;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &n, &rest, &data) == Success &&
        data) {
        out.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
        if (!out.empty()) return out;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) out = name;
    if (name) XFree(name);
    return out;
}

Window find(Display* d, const char* title) {
    Window root = DefaultRootWindow(d), r, p, *kids = nullptr, found = 0;
    unsigned n = 0;
    XQueryTree(d, root, &r, &p, &kids, &n);
    for (unsigned i = 0; i < n && !found; i++) {
        XWindowAttributes a{};
        const std::string name = name_of(d, kids[i]);
        const bool match = title[0] == '=' ? name == title + 1 : name.find(title) != std::string::npos;
        if (match && XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable) found = kids[i];
    }
    if (kids) XFree(kids);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 2;
    int ev, er, major, minor;
    if (!XTestQueryExtension(d, &ev, &er, &major, &minor)) return 2;
    const Window w = find(d, argv[1]);
    if (!w) return 1;
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    usleep(100000);
    for (int a = 2; a < argc; ++a) {
        std::vector<KeyCode> codes;
        std::string chord = argv[a];
        for (std::size_t start = 0; start <= chord.size();) {
            const std::size_t end = chord.find('+', start + 1) == std::string::npos ? chord.size()
                                                                                    : chord.find('+', start + 1);
            const std::string name = chord.substr(start, end - start);
            const KeySym sym = XStringToKeysym(name.c_str());
            const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
            if (!code) {
                std::fprintf(stderr, "no key %s\n", name.c_str());
                return 2;
            }
            codes.push_back(code);
            start = end + 1;
        }
        for (KeyCode c : codes) XTestFakeKeyEvent(d, c, True, 0);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, 0);
        XSync(d, False);
        usleep(50000);
    }
    XCloseDisplay(d);
    return 0;
}
