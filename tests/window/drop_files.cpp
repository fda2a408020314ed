// Test tool of the window suite: drops files on the top-level window named argv[1]
// at screen position (argv[2], argv[3]), as a file manager does (XDND, version 5).
// drop_files TITLE X Y PATH...; exits 0 once the window has finished the drop.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/select.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

Display* d;
Atom a(const char* name) { return XInternAtom(d, name, False); }

// Looks only at direct children of root and wants the exact name. Children come bottom to top in
// stacking order, so the lowest match wins; 0 means none.
Window find(Window root, const char* title) {
    Window r, p, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(d, root, &r, &p, &kids, &n);
    Window found = 0;
    for (unsigned i = 0; i < n && !found; i++) {
        char* name = nullptr;
        if (XFetchName(d, kids[i], &name) && name && std::strcmp(name, title) == 0) found = kids[i];
        if (name) XFree(name);
    }
    if (kids) XFree(kids);
    return found;
}

// With an empty event mask the server delivers the event to the client that created target. The
// flush matters because the caller may next wait for an answer.
void send(Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    d = XOpenDisplay(nullptr);
    if (!d) return 2;
    const Window root = DefaultRootWindow(d);
    const Window target = find(root, argv[1]);
    if (!target) return 1;
    const long x = std::atol(argv[2]), y = std::atol(argv[3]);
    std::string uris;
    for (int i = 4; i < argc; i++) uris += std::string("file://") + argv[i] + "\r\n";

    // Never mapped; it exists to own the selection and to receive the target's messages.
    const Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    // Must come before the property change, or the wait below would never see its event.
    XSelectInput(d, source, PropertyChangeMask);
    // A server timestamp for the selection.
    XChangeProperty(d, source, XA_WM_NAME, XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>("x"),
                    1);
    XEvent ev;
    XWindowEvent(d, source, PropertyChangeMask, &ev);
    const Time t = ev.xproperty.time;
    const Atom selection = a("XdndSelection"), uri_list = a("text/uri-list");
    // Owned before the first message, since the target may ask for the data as soon as it hears of
    // the drag.
    XSetSelectionOwner(d, selection, source, t);

    // The top byte of the second value is the protocol version; its low bit stays clear because
    // the types fit in the message itself.
    send(target, a("XdndEnter"), static_cast<long>(source), 5L << 24, static_cast<long>(uri_list), 0, 0);
    // Root coordinates share one value: 100, 50 is sent as 100 * 65536 + 50 = 6553650, so each
    // must fit in 16 bits.
    send(target, a("XdndPosition"), static_cast<long>(source), 0, (x << 16) | y, static_cast<long>(t),
         static_cast<long>(a("XdndActionCopy")));
    bool dropped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // XNextEvent would block past the deadline on an empty queue. Xlib's own queue is checked
        // first, as events already read no longer wake select; the 100 ms timeout brings the
        // deadline check round again.
        if (!XPending(d)) {
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(ConnectionNumber(d), &fds);
            timeval tv{0, 100000};
            select(ConnectionNumber(d) + 1, &fds, nullptr, nullptr, &tv);
            continue;
        }
        XNextEvent(d, &ev);
        // Once dropped is set, further status messages are ignored, so the drop is sent once.
        if (ev.type == ClientMessage && ev.xclient.message_type == a("XdndStatus") && !dropped) {
            if (!(ev.xclient.data.l[1] & 1)) return 3;  // refused
            dropped = true;
            send(target, a("XdndDrop"), static_cast<long>(source), 0, static_cast<long>(t), 0, 0);
        } else if (ev.type == SelectionRequest) {
            XSelectionRequestEvent& req = ev.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = req.requestor;
            reply.xselection.selection = req.selection;
            reply.xselection.target = req.target;
            reply.xselection.time = req.time;
            reply.xselection.property = None;
            // Any other target is answered with property None, which tells the requestor that the
            // conversion was refused.
            if (req.target == uri_list) {
                XChangeProperty(d, req.requestor, req.property, uri_list, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
                reply.xselection.property = req.property;
            }
            // Sent after the property is written, so the data is there when the requestor is told.
            XSendEvent(d, req.requestor, False, NoEventMask, &reply);
            XFlush(d);
        } else if (ev.type == ClientMessage && ev.xclient.message_type == a("XdndFinished")) {
            std::printf("finished\n");
            return 0;
        }
    }
    // No finish message came within 30 seconds; 1 means no such window and 3 a refusal.
    return 4;
}
