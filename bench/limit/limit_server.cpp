// The limit of a line server on this machine: one thread, one epoll loop,
// and for every line read one fixed reply, with no parsing, no allocation
// and no log. Whatever a real server costs above this per request is its own
// work; the bench reports the daemon's rate as a share of this one's.
//
// Usage: limit_server PORT [REPLY]   (REPLY without its line feed; the
// default is the daemon's reply to Ping)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

enum { max_events = 256, read_size = 65536 };

namespace {

char reply[256];
size_t reply_length;
char in[read_size];
char out[read_size * 4];
volatile std::sig_atomic_t stopping = 0;

void stop(int) { stopping = 1; }

// Reads what the socket holds and answers each line in it; false once the
// connection is over.
bool serve(int fd) {
  for (;;) {
    ssize_t got = read(fd, in, sizeof in);
    if (got == 0) return false;
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    size_t lines = 0;
    for (const char* p = in;
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(in + got - p)))) != nullptr;
         ++p) {
      ++lines;
    }
    size_t used = 0;
    while (lines > 0) {
      while (lines > 0 && used + reply_length <= sizeof out) {
        std::memcpy(out + used, reply, reply_length);
        used += reply_length;
        --lines;
      }
      for (size_t sent = 0; sent < used;) {
        ssize_t n = write(fd, out + sent, used - sent);
        if (n < 0) return false;  // a client that stops reading is not this server's measure
        sent += static_cast<size_t>(n);
      }
      used = 0;
    }
    if (static_cast<size_t>(got) < sizeof in) return true;  // the socket is drained
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: limit_server PORT [REPLY]\n");
    return 2;
  }
  const char* text = argc > 2 ? argv[2] : "{\"status\":\"Ok\",\"message\":\"pong\",\"path\":null,\"keys\":null}";
  reply_length = std::strlen(text) + 1;
  if (reply_length > sizeof reply) return 2;
  std::memcpy(reply, text, reply_length - 1);
  reply[reply_length - 1] = '\n';

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  setsockopt(listener, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4096) != 0) {
    std::perror("limit_server");
    return 1;
  }
  int poller = epoll_create1(0);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener;
  epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
  epoll_event events[max_events];
  // Ctrl+C or SIGTERM interrupts the wait and ends the process normally,
  // so that a profiler running it writes its figures.
  struct sigaction action{};
  action.sa_handler = stop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  while (stopping == 0) {
    int ready = epoll_wait(poller, events, max_events, -1);
    for (int i = 0; i < ready; ++i) {
      int fd = events[i].data.fd;
      if (fd == listener) {
        int client;
        while ((client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
          epoll_event added{};
          added.events = EPOLLIN | EPOLLET;
          added.data.fd = client;
          epoll_ctl(poller, EPOLL_CTL_ADD, client, &added);
        }
      } else if (!serve(fd)) {
        close(fd);
      }
    }
  }
}
