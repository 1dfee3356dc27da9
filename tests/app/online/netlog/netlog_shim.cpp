// Preloaded into a program under test: notes every connection to a network address (IPv4, IPv6) and
// every host-name lookup in the file that CORVANE_NETLOG names, one line each, then does what was
// asked. Local sockets are not noted.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Opens and closes the log on each call, so no descriptor or lock is held between notes; with the
// variable unset or the file unopenable the note is dropped and the caller goes on.
void Note(const char* line) {
    const char* path = getenv("CORVANE_NETLOG");
    if (!path) return;
    // O_APPEND puts each line at the current end, so processes sharing the log do not overwrite
    // one another.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!write(fd, line, strlen(line));
    close(fd);
}

}  // namespace

extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length) {
    static int (*real)(int, const struct sockaddr*, socklen_t);
    // RTLD_NEXT finds the definition after this library; a plain lookup could return this function
    // and recurse without end.
    if (!real) real = reinterpret_cast<int (*)(int, const sockaddr*, socklen_t)>(dlsym(RTLD_NEXT, "connect"));
    if (address && (address->sa_family == AF_INET || address->sa_family == AF_INET6)) {
        char host[INET6_ADDRSTRLEN] = "?";
        int port = 0;
        if (address->sa_family == AF_INET) {
            const struct sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(address);
            inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
            // Ports are stored in network byte order: unconverted, 8080 (0x1F90) would read as
            // 36895 on a little-endian machine.
            port = ntohs(in->sin_port);
        } else {
            const struct sockaddr_in6* in = reinterpret_cast<const sockaddr_in6*>(address);
            inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof host);
            port = ntohs(in->sin6_port);
        }
        char line[128];
        snprintf(line, sizeof line, "connect %s %d\n", host, port);
        // Noted before the real call, so refused attempts leave a line too.
        Note(line);
    }
    return real(fd, address, length);
}

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
    static int (*real)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    if (!real)
        real = reinterpret_cast<int (*)(const char*, const char*, const addrinfo*, addrinfo**)>(
            dlsym(RTLD_NEXT, "getaddrinfo"));
    char line[512];
    // A null name or service becomes "-", as %s must not get null: "localhost" without a service
    // gives "getaddrinfo localhost -".
    snprintf(line, sizeof line, "getaddrinfo %s %s\n", node ? node : "-", service ? service : "-");
    Note(line);
    return real(node, service, hints, result);
}
