// Test tool of the window suite: asks every top-level window named argv[1] to close,
// as a window manager does (WM_DELETE_WINDOW). Exits 1 when no window has that name.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <cstdio>
#include <cstring>
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    Display* d = XOpenDisplay(NULL);
    if (!d) return 2;
    Window root = DefaultRootWindow(d), r, p, *kids;
    unsigned n;
    XQueryTree(d, root, &r, &p, &kids, &n);
    int sent = 0;
    for (unsigned i = 0; i < n; i++) {
        char* name = NULL;
        if (XFetchName(d, kids[i], &name) && name && strcmp(name, argv[1]) == 0) {
            XEvent e;
            memset(&e, 0, sizeof e);
            e.xclient.type = ClientMessage;
            e.xclient.window = kids[i];
            e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = XInternAtom(d, "WM_DELETE_WINDOW", False);
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, kids[i], False, NoEventMask, &e);
            sent++;
        }
        if (name) XFree(name);
    }
    XFlush(d);
    XCloseDisplay(d);
    printf("sent %d\n", sent);
    return sent ? 0 : 1;
}
