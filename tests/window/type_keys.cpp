// Test tool of the keyring suite: types argv[1] and Return as the keyboard does
// (XTest), into whatever window holds the keyboard, such as an unlock prompt.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cstdio>
#include <unistd.h>
static void key(Display* d, KeySym sym, bool shift) {
    KeyCode code = XKeysymToKeycode(d, sym);
    if (!code) return;
    KeyCode sh = XKeysymToKeycode(d, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(d, sh, True, 0);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    if (shift) XTestFakeKeyEvent(d, sh, False, 0);
    XFlush(d);
    usleep(20000);
}
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    Display* d = XOpenDisplay(NULL);
    if (!d) return 2;
    for (const char* p = argv[1]; *p; ++p) {
        const char c = *p;
        if (c == '-') key(d, XK_minus, false);
        else if (c >= 'A' && c <= 'Z') key(d, XK_a + (c - 'A'), true);
        else key(d, static_cast<KeySym>(c), false);  // Latin-1 key syms equal their characters
    }
    key(d, XK_Return, false);
    XCloseDisplay(d);
    printf("typed\n");
    return 0;
}
