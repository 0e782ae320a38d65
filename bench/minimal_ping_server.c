/*
 * The baseline for daemon_ping: the smallest server that does the daemon's
 * PING exchange over a UNIX stream socket. One connection at a time: read up
 * to 1024 bytes until a line feed or the end of the request, write the fixed
 * reply and a line feed, close.
 *
 *   minimal_ping_server SOCKET_PATH
 *
 * Writes "ready" to standard error once it listens.
 */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static const char reply[] = "OK tarnwick-fan-daemon v2\n";

int main(int argc, char** argv) {
    struct sockaddr_un address;
    int listener;

    if (argc != 2 || strlen(argv[1]) >= sizeof(address.sun_path)) {
        fprintf(stderr, "usage: minimal_ping_server SOCKET_PATH\n");
        return 64;
    }
    signal(SIGPIPE, SIG_IGN);
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, argv[1]);
    unlink(argv[1]);
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof(address)) != 0 ||
        listen(listener, 16) != 0) {
        perror("minimal_ping_server");
        return 1;
    }
    fprintf(stderr, "ready\n");
    fflush(stderr);
    for (;;) {
        char buffer[1024];
        size_t length = 0;
        int fd = accept(listener, NULL, NULL);
        if (fd < 0) {
            continue;
        }
        while (length < sizeof(buffer)) {
            ssize_t n = recv(fd, buffer + length, sizeof(buffer) - length, 0);
            if (n <= 0) {
                break;
            }
            length += (size_t)n;
            if (memchr(buffer, '\n', length) != NULL) {
                break;
            }
        }
        (void)send(fd, reply, sizeof(reply) - 1, 0);
        close(fd);
    }
}
