/* The native floor of the receive benchmark: a Linux poll() loop on the same pty that Wine
 * would open, with the same 257-byte reads and the same one-request matcher and answer as the
 * minimal Win32 loop (minimal_loop.cpp). It shows what the pty pair itself can carry.
 *
 *   poll_reader DEVICE REQUEST ANSWER      REQUEST and ANSWER as hexadecimal digits
 */
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static int hex_bytes(const char *text, unsigned char *out, int room) {
  int n = 0;
  for (; text[0] && text[1] && n < room; text += 2) {
    char pair[3] = {text[0], text[1], 0};
    out[n++] = (unsigned char)strtoul(pair, NULL, 16);
  }
  return n;
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: poll_reader DEVICE REQUEST ANSWER\n");
    return 2;
  }
  unsigned char request[112], answer[112], buffer[257];
  int request_length = hex_bytes(argv[2], request, sizeof request);
  int answer_length = hex_bytes(argv[3], answer, sizeof answer);
  int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  struct termios t;
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  int progress = 0;
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) return 1;
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) continue;
    int complete = 0;
    for (ssize_t i = 0; i < got && !complete; ++i) {
      progress = buffer[i] == request[progress] ? progress + 1 : 0;
      if (progress == request_length) {
        progress = 0;
        complete = 1;
      }
    }
    if (complete && write(fd, answer, (size_t)answer_length) < 0) return 1;
  }
}
