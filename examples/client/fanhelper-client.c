/*
 * fanhelper-client: send one request to the tarnwick-fanhelper daemon and
 * print its reply.
 *
 *   fanhelper-client [--socket PATH] [--timeout SECONDS] REQUEST...
 *   fanhelper-client [--socket PATH] [--timeout SECONDS] --session
 *
 * The words of REQUEST are joined by single blanks, e.g.
 *   fanhelper-client SET 60
 *   fanhelper-client --socket /tmp/fan.sock PERF ON 812,907
 *
 * SECONDS is a whole number of 1 or more; it bounds each send and each wait
 * for the reply. The default, 80, outlasts the slowest fan command the daemon
 * answers on a two-fan machine: a SET whose fans both take manual mode only
 * at the last unlocked attempt (31.7 s each), whose second target never
 * reads back (3.1 s and 3.3 s for the two target writes), rolled back
 * (1.0 s), is 70.8 s of the protocol's own waits. Each further fan adds up to
 * 35 s; pass a longer --timeout on such machines.
 *
 * Exit status: 0 for an "OK" reply, 1 for an "ERROR" reply, 2 when no reply
 * came (no daemon, not admitted, timeout), 64 for a usage error.
 *
 * One connection carries one request: connect, write the line and a line
 * feed, shut down the sending side, read to the end of the stream.
 *
 * With --session the connection is a session instead: the client sends
 * SESSION, then each line of its standard input as it comes, and prints
 * every line it receives as it comes (replies, and the EVENT lines a WATCH
 * asks for). Each request gets exactly one reply line, in order; so once its
 * standard input ends, the client waits for the replies still owed (each
 * wait bounded by SECONDS), then closes the session, which hands back the
 * fans it set. Exit status: 0 when every request was answered, 1 when the
 * daemon refused the session (ERROR busy), 2 when the session ended first.
 */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#define DEFAULT_SOCKET "/var/run/com.tarnwick.fanhelper.sock"
#define REPLY_LIMIT 32768
#define DEFAULT_TIMEOUT_SECONDS 80

static int usage(void) {
    fprintf(stderr,
            "usage: fanhelper-client [--socket PATH] [--timeout SECONDS] REQUEST...\n"
            "       fanhelper-client [--socket PATH] [--timeout SECONDS] --session\n");
    return 64;
}

/* A timeout that does not read as a whole number of seconds must not
 * silently become 0, which the socket layer takes as "wait for ever". */
static int parse_seconds(const char* text, long* seconds) {
    char* end = NULL;
    long value;

    if (text[0] < '0' || text[0] > '9') {
        return -1;
    }
    errno = 0;
    value = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1) {
        return -1;
    }
    *seconds = value;
    return 0;
}

static int connect_to(const char* path, long timeout_seconds) {
    struct sockaddr_un address;
    struct timeval timeout;
    int fd;

    /* The daemon accepts paths of at most 103 bytes on every platform. */
    if (strlen(path) + 1 > 104) {
        errno = ENAMETOOLONG;
        return -1;
    }
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    /* Bounds each single send or receive, not the whole exchange. */
    timeout.tv_sec = timeout_seconds;
    timeout.tv_usec = 0;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));

    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path, strlen(path));
    if (connect(fd, (const struct sockaddr*)&address, sizeof(address)) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

static int send_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = send(fd, data, length, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        data += n;
        length -= (size_t)n;
    }
    return 0;
}

/* A session: standard input's lines go out as requests, every line that
 * comes back is printed. `awaiting` counts the replies still owed; a line
 * that begins with "EVENT " is no reply. */
static int run_session(int fd, long timeout_seconds) {
    static char in[4096];
    static char out[65536];
    size_t in_length = 0;
    size_t out_length = 0;
    long awaiting = 1; /* SESSION's own reply */
    int input_open = 1;
    int first_reply = 1;

    if (send_all(fd, "SESSION\n", 8) != 0) {
        fprintf(stderr, "fanhelper-client: cannot send the request: %s\n", strerror(errno));
        return 2;
    }
    for (;;) {
        struct pollfd watched[2];
        int count = 0;
        int ready;

        if (!input_open && awaiting == 0) {
            return 0;
        }
        watched[count].fd = fd;
        watched[count].events = POLLIN;
        watched[count].revents = 0;
        ++count;
        if (input_open) {
            watched[count].fd = 0;
            watched[count].events = POLLIN;
            watched[count].revents = 0;
            ++count;
        }
        /* While standard input is open the session may idle for as long as
         * the user likes; once it has ended, each wait for a reply owed is
         * bounded. */
        ready = poll(watched, (nfds_t)count, input_open ? -1 : (int)(timeout_seconds * 1000));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            fprintf(stderr, "fanhelper-client: no reply within %ld seconds\n", timeout_seconds);
            return 2;
        }
        if (watched[0].revents != 0) {
            ssize_t n = recv(fd, out + out_length, sizeof out - out_length, 0);
            char* line;
            char* end;
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                if (out_length > 0) {
                    fwrite(out, 1, out_length, stdout);
                    putchar('\n');
                }
                fflush(stdout);
                fprintf(stderr, "fanhelper-client: the session ended\n");
                return 2;
            }
            out_length += (size_t)n;
            line = out;
            while ((end = memchr(line, '\n', out_length - (size_t)(line - out))) != NULL) {
                fwrite(line, 1, (size_t)(end - line) + 1, stdout);
                if (strncmp(line, "EVENT ", 6) != 0) {
                    if (first_reply && strncmp(line, "ERROR", 5) == 0) {
                        fflush(stdout);
                        return 1;
                    }
                    first_reply = 0;
                    --awaiting;
                }
                line = end + 1;
            }
            fflush(stdout);
            out_length -= (size_t)(line - out);
            memmove(out, line, out_length);
            if (out_length == sizeof out) {
                /* A line longer than the buffer: shown in pieces. */
                fwrite(out, 1, out_length, stdout);
                out_length = 0;
            }
        }
        if (count > 1 && watched[1].revents != 0) {
            ssize_t n = read(0, in + in_length, sizeof in - in_length);
            char* line;
            char* end;
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                input_open = 0;
                if (in_length > 0) {
                    /* A last line without its line feed is a request too. */
                    in[in_length++] = '\n';
                    if (send_all(fd, in, in_length) != 0) {
                        return 2;
                    }
                    ++awaiting;
                    in_length = 0;
                }
                continue;
            }
            in_length += (size_t)n;
            line = in;
            while ((end = memchr(line, '\n', in_length - (size_t)(line - in))) != NULL) {
                if (send_all(fd, line, (size_t)(end - line) + 1) != 0) {
                    fprintf(stderr, "fanhelper-client: the session ended\n");
                    return 2;
                }
                ++awaiting;
                line = end + 1;
            }
            in_length -= (size_t)(line - in);
            memmove(in, line, in_length);
            if (in_length == sizeof in) {
                /* Longer than any request may be: sent as it is, and the
                 * daemon answers request_too_long. */
                if (send_all(fd, in, in_length) != 0) {
                    return 2;
                }
                in_length = 0;
            }
        }
    }
}

static int is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int main(int argc, char** argv) {
    const char* path = DEFAULT_SOCKET;
    long timeout_seconds = DEFAULT_TIMEOUT_SECONDS;
    static char reply[REPLY_LIMIT + 1];
    size_t reply_length = 0;
    char* request;
    size_t request_length = 0;
    int first = 1;
    int session = 0;
    int fd;
    int i;

    while (first < argc && strncmp(argv[first], "--", 2) == 0) {
        if (strcmp(argv[first], "--socket") == 0 && first + 1 < argc) {
            path = argv[first + 1];
        } else if (strcmp(argv[first], "--timeout") == 0 && first + 1 < argc) {
            if (parse_seconds(argv[first + 1], &timeout_seconds) != 0) {
                fprintf(stderr,
                        "fanhelper-client: --timeout needs a whole number of seconds, not \"%s\"\n",
                        argv[first + 1]);
                return 64;
            }
        } else if (strcmp(argv[first], "--session") == 0) {
            session = 1;
            first += 1;
            continue;
        } else {
            return usage();
        }
        first += 2;
    }
    if (session) {
        int status;
        if (first < argc) {
            return usage();
        }
        signal(SIGPIPE, SIG_IGN);
        fd = connect_to(path, timeout_seconds);
        if (fd < 0) {
            fprintf(stderr, "fanhelper-client: cannot connect to %s: %s\n", path, strerror(errno));
            return 2;
        }
        status = run_session(fd, timeout_seconds);
        close(fd);
        return status;
    }
    if (first >= argc) {
        return usage();
    }

    for (i = first; i < argc; ++i) {
        request_length += strlen(argv[i]) + 1;
    }
    request = malloc(request_length + 1);
    if (request == NULL) {
        return 2;
    }
    request[0] = '\0';
    for (i = first; i < argc; ++i) {
        strcat(request, argv[i]);
        strcat(request, i + 1 < argc ? " " : "\n");
    }

    /* A daemon that closes early must give an error, not end this program. */
    signal(SIGPIPE, SIG_IGN);
    fd = connect_to(path, timeout_seconds);
    if (fd < 0) {
        fprintf(stderr, "fanhelper-client: cannot connect to %s: %s\n", path, strerror(errno));
        free(request);
        return 2;
    }
    if (send_all(fd, request, strlen(request)) != 0) {
        fprintf(stderr, "fanhelper-client: cannot send the request: %s\n", strerror(errno));
        free(request);
        close(fd);
        return 2;
    }
    free(request);
    /* The daemon sees the end of the request at once. */
    shutdown(fd, SHUT_WR);

    while (reply_length < REPLY_LIMIT) {
        ssize_t n = recv(fd, reply + reply_length, REPLY_LIMIT - reply_length, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        reply_length += (size_t)n;
    }
    close(fd);

    while (reply_length > 0 && is_blank(reply[reply_length - 1])) {
        --reply_length;
    }
    reply[reply_length] = '\0';
    if (reply_length == 0) {
        fprintf(stderr, "fanhelper-client: no reply from %s\n", path);
        return 2;
    }
    printf("%s\n", reply);
    return strncmp(reply, "ERROR", 5) == 0 ? 1 : 0;
}
