// The kernel's termios with the rates as numbers (struct termios2 of asm/termbits.h, which
// cannot be included beside <termios.h>); the ioctls TCGETS2 and TCSETS2 of <sys/ioctl.h>
// take it. Used by the native serial link for rates without a termios constant, and by its
// tests to read back what the link asked for.
#pragma once

#include <termios.h>

struct termios2 {
  tcflag_t c_iflag;
  tcflag_t c_oflag;
  tcflag_t c_cflag;
  tcflag_t c_lflag;
  cc_t c_line;
  cc_t c_cc[19];
  speed_t c_ispeed;
  speed_t c_ospeed;
};
