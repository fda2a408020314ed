// Keeps what a fuzzed command does inside the process's private home: no name
// lookups, no network connections, and no program but /bin/true started.
// These definitions take the place of the C library's in this executable only.
#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

extern "C" {

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
    using Fn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
    struct addrinfo h {};
    if (hints) h = *hints;
    h.ai_flags |= AI_NUMERICHOST | AI_NUMERICSERV;
    return real(node, service, &h, res);
}

int connect(int, const struct sockaddr* addr, socklen_t) {
    errno = addr && addr->sa_family == AF_UNIX ? ENOENT : ECONNREFUSED;
    return -1;
}

// Runs in a forked child: async-signal-safe calls only.
int execvpe(const char*, char* const[], char* const envp[]) {
    static char name[] = "true";
    char* const argv[] = {name, nullptr};
    return execve("/bin/true", argv, envp);
}

}  // extern "C"
