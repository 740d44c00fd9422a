/*
 * LD_PRELOAD helper that lets Wine drive a pseudo-terminal as if it were a serial port.
 *
 * Wine's serial code asks the tty for its modem lines (TIOCMGET) before every event wait and
 * sets DTR and RTS with TIOCMGET/TIOCMSET/TIOCMBIS/TIOCMBIC; it learns about line errors from
 * the counters of TIOCGICOUNT. A pty answers none of these, so without help WaitCommEvent
 * returns at once with an empty mask and EscapeCommFunction fails. This library answers them
 * for pty devices only (when the real ioctl fails), keeping the modem lines per device, and
 * gives the test harness two windows on that state:
 *
 *   $TALVO_PTY_SHIM_DIR/pts<N>.lines   one line "<dtr> <rts>" appended at every change of the
 *                                      lines of /dev/pts/<N> (so the last line is the state)
 *   $TALVO_PTY_SHIM_DIR/pts<N>.termios "<speed> <cflag>" (octal cflag, speed as the B* constant)
 *                                      of the last tcsetattr on the device, as Wine asked for
 *                                      it. Linux ptys keep the rate and CSTOPB but force CS8
 *                                      and clear PARENB, so the shim keeps the data bits and
 *                                      parity per device and shows them again to tcgetattr:
 *                                      Wine's read-modify-write of the settings (and
 *                                      GetCommState) then sees what it set.
 *   $TALVO_PTY_SHIM_DIR/pts<N>.flushes one line per tcflush on the device: "in", "out" or "both"
 *                                      (PurgeComm), so a test can wait for a purge to happen
 *   $TALVO_PTY_SHIM_DIR/pts<N>.icount  optional, written by the harness: three little-endian
 *                                      32-bit counts (frame, overrun, parity) returned by
 *                                      TIOCGICOUNT; raising one by one makes Wine report
 *                                      one EV_ERR (see read_counts). An optional fourth
 *                                      count, when not 0, makes the error come with bytes:
 *                                      while a raised count is not yet handed out, TIOCINQ
 *                                      shows no byte waiting, so bytes written after the
 *                                      file are first seen by the poll that sees the error,
 *                                      and Wine reports EV_ERR and EV_RXCHAR in one event
 *
 * Real serial devices (and every other descriptor) pass straight through. Nothing of this is
 * part of the program; it is loaded only into Wine processes started by the tests and tools.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

#define MAX_DEVICES 64

/* The character-format bits a pty does not keep. */
#define FORMAT_BITS (CSIZE | PARENB | PARODD | CMSPAR)

struct device_state {
  dev_t rdev;
  int lines; /* TIOCM_* bits */
  int has_format;
  tcflag_t format; /* FORMAT_BITS of the last tcsetattr */
  uint32_t shown[3];   /* error counts handed out so far: frame, overrun, parity */
  int noticed[3];      /* a raised count has been seen once and not handed out yet */
  int hold_bytes;      /* TIOCINQ shows 0 while an error is on its way (the fourth count) */
};

static pthread_mutex_t state_lock = PTHREAD_MUTEX_INITIALIZER;
static struct device_state devices[MAX_DEVICES];
static int device_count;

static ioctl_fn real_ioctl(void) {
  static ioctl_fn fn;
  if (!fn) fn = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
  return fn;
}

/* Unix98 pty slaves have the majors 136..143. */
static int pty_rdev(int fd, dev_t* rdev) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  unsigned int major_number = major(st.st_rdev);
  if (major_number < 136 || major_number > 143) return 0;
  *rdev = st.st_rdev;
  return 1;
}

static unsigned int pty_number(dev_t rdev) {
  return (major(rdev) - 136) * 256 + minor(rdev);
}

/* Caller holds state_lock. */
static struct device_state* state_of(dev_t rdev) {
  for (int i = 0; i < device_count; i++)
    if (devices[i].rdev == rdev) return &devices[i];
  if (device_count == MAX_DEVICES) return &devices[MAX_DEVICES - 1];
  struct device_state* d = &devices[device_count++];
  d->rdev = rdev;
  /* A tty raises DTR and RTS when it is opened; carrier and DSR look present. */
  d->lines = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
  d->has_format = 0;
  d->format = 0;
  memset(d->shown, 0, sizeof d->shown);
  memset(d->noticed, 0, sizeof d->noticed);
  d->hold_bytes = 0;
  return d;
}

static void record_lines(dev_t rdev, int lines) {
  const char* dir = getenv("TALVO_PTY_SHIM_DIR");
  if (!dir || !*dir) return;
  char path[4096];
  snprintf(path, sizeof path, "%s/pts%u.lines", dir, pty_number(rdev));
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[16];
  int n = snprintf(line, sizeof line, "%d %d\n", (lines & TIOCM_DTR) ? 1 : 0,
                   (lines & TIOCM_RTS) ? 1 : 0);
  ssize_t ignored = write(fd, line, (size_t)n);
  (void)ignored;
  close(fd);
}

/* Wine takes the counters when a wait starts and reports EV_ERR when a later poll finds one
   raised. A count the harness raised is therefore handed out one step at a time and only on
   the second call that finds it raised: whether the first call was a wait's starting point or
   one of its polls, the change then falls inside a wait, and every injected error makes
   exactly one event. Caller holds state_lock. */
static void read_counts(struct device_state* d, struct serial_icounter_struct* counts) {
  uint32_t wanted[3] = {0, 0, 0};
  uint32_t with_bytes = 0;
  const char* dir = getenv("TALVO_PTY_SHIM_DIR");
  if (dir && *dir) {
    char path[4096];
    snprintf(path, sizeof path, "%s/pts%u.icount", dir, pty_number(d->rdev));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      uint32_t values[3];
      if (pread(fd, values, sizeof values, 0) == (ssize_t)sizeof values)
        memcpy(wanted, values, sizeof wanted);
      if (pread(fd, &with_bytes, sizeof with_bytes, sizeof values) != (ssize_t)sizeof with_bytes)
        with_bytes = 0;
      close(fd);
    }
  }
  for (int i = 0; i < 3; i++) {
    if (wanted[i] > d->shown[i]) {
      if (d->noticed[i]) {
        d->shown[i]++;
        d->noticed[i] = 0;
      } else {
        d->noticed[i] = 1;
      }
    }
  }
  int on_its_way = 0;
  for (int i = 0; i < 3; i++) on_its_way |= wanted[i] > d->shown[i];
  d->hold_bytes = with_bytes && on_its_way;
  memset(counts, 0, sizeof *counts);
  counts->frame = (int)d->shown[0];
  counts->overrun = (int)d->shown[1];
  counts->parity = (int)d->shown[2];
}

/* Caller holds state_lock. */
static void record_termios(dev_t rdev, const struct termios* t) {
  const char* dir = getenv("TALVO_PTY_SHIM_DIR");
  if (!dir || !*dir) return;
  char path[4096], tmp[4200];
  snprintf(path, sizeof path, "%s/pts%u.termios", dir, pty_number(rdev));
  snprintf(tmp, sizeof tmp, "%s.%d.tmp", path, (int)getpid());
  int out = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return;
  char line[64];
  int n = snprintf(line, sizeof line, "%u %o\n", (unsigned)cfgetospeed(t), (unsigned)t->c_cflag);
  ssize_t ignored = write(out, line, (size_t)n);
  (void)ignored;
  close(out);
  rename(tmp, path);
}

typedef int (*tcsetattr_fn)(int, int, const struct termios*);
typedef int (*tcgetattr_fn)(int, struct termios*);

static tcgetattr_fn real_tcgetattr(void) {
  static tcgetattr_fn fn;
  if (!fn) fn = (tcgetattr_fn)dlsym(RTLD_NEXT, "tcgetattr");
  return fn;
}

int tcsetattr(int fd, int actions, const struct termios* t) {
  static tcsetattr_fn fn;
  if (!fn) fn = (tcsetattr_fn)dlsym(RTLD_NEXT, "tcsetattr");
  tcgetattr_fn get = real_tcgetattr();
  if (!fn || !get) {
    errno = ENOSYS;
    return -1;
  }
  dev_t rdev;
  struct termios current;
  if (!t || !pty_rdev(fd, &rdev) || get(fd, &current) != 0) return fn(fd, actions, t);
  pthread_mutex_lock(&state_lock);
  struct device_state* d = state_of(rdev);
  d->has_format = 1;
  d->format = t->c_cflag & FORMAT_BITS;
  record_termios(rdev, t);
  pthread_mutex_unlock(&state_lock);
  /* The pty is handed the format it keeps anyway: glibc reports EINVAL when a request
     changes nothing the kernel holds on to. */
  struct termios kept = *t;
  kept.c_cflag = (kept.c_cflag & ~FORMAT_BITS) | (current.c_cflag & FORMAT_BITS);
  return fn(fd, actions, &kept);
}

int tcgetattr(int fd, struct termios* t) {
  tcgetattr_fn fn = real_tcgetattr();
  if (!fn) {
    errno = ENOSYS;
    return -1;
  }
  int result = fn(fd, t);
  dev_t rdev;
  if (result == 0 && t && pty_rdev(fd, &rdev)) {
    pthread_mutex_lock(&state_lock);
    struct device_state* d = state_of(rdev);
    if (d->has_format) t->c_cflag = (t->c_cflag & ~FORMAT_BITS) | d->format;
    pthread_mutex_unlock(&state_lock);
  }
  return result;
}

typedef int (*tcflush_fn)(int, int);

int tcflush(int fd, int queue) {
  static tcflush_fn fn;
  if (!fn) fn = (tcflush_fn)dlsym(RTLD_NEXT, "tcflush");
  if (!fn) {
    errno = ENOSYS;
    return -1;
  }
  int result = fn(fd, queue);
  int saved = errno;
  dev_t rdev;
  const char* dir = getenv("TALVO_PTY_SHIM_DIR");
  if (dir && *dir && pty_rdev(fd, &rdev)) {
    char path[4096];
    snprintf(path, sizeof path, "%s/pts%u.flushes", dir, pty_number(rdev));
    int out = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0) {
      const char* word = queue == TCIFLUSH ? "in\n" : queue == TCOFLUSH ? "out\n" : "both\n";
      ssize_t ignored = write(out, word, strlen(word));
      (void)ignored;
      close(out);
    }
  }
  errno = saved;
  return result;
}

/* Answers a modem-line or counter request on a pty; returns -2 when it is not one of them. */
static int answer(dev_t rdev, unsigned long request, void* arg) {
  if (request == TIOCGICOUNT) {
    if (!arg) {
      errno = EFAULT;
      return -1;
    }
    pthread_mutex_lock(&state_lock);
    read_counts(state_of(rdev), (struct serial_icounter_struct*)arg);
    pthread_mutex_unlock(&state_lock);
    return 0;
  }
  if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC)
    return -2;
  if (!arg) {
    errno = EFAULT;
    return -1;
  }
  int* bits = (int*)arg;
  pthread_mutex_lock(&state_lock);
  struct device_state* d = state_of(rdev);
  int before = d->lines;
  switch (request) {
    case TIOCMGET: *bits = d->lines; break;
    case TIOCMSET: d->lines = (d->lines & ~(TIOCM_DTR | TIOCM_RTS)) | (*bits & (TIOCM_DTR | TIOCM_RTS)); break;
    case TIOCMBIS: d->lines |= *bits & (TIOCM_DTR | TIOCM_RTS); break;
    case TIOCMBIC: d->lines &= ~(*bits & (TIOCM_DTR | TIOCM_RTS)); break;
  }
  int after = d->lines;
  /* Every set is recorded, also one that changes nothing, so a test sees each request. */
  if (request != TIOCMGET) record_lines(rdev, after);
  (void)before;
  pthread_mutex_unlock(&state_lock);
  return 0;
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  ioctl_fn fn = real_ioctl();
  if (!fn) {
    errno = ENOSYS;
    return -1;
  }
  int saved = errno;
  int result = fn(fd, request, arg);
  if (result == 0 && request == TIOCINQ && arg) {
    dev_t rdev;
    if (pty_rdev(fd, &rdev)) {
      pthread_mutex_lock(&state_lock);
      if (state_of(rdev)->hold_bytes) *(int*)arg = 0;
      pthread_mutex_unlock(&state_lock);
    }
    return result;
  }
  if (result == 0) return result;
  int failure = errno;
  dev_t rdev;
  if (!pty_rdev(fd, &rdev)) {
    errno = failure;
    return result;
  }
  int answered = answer(rdev, request, arg);
  if (answered == -2) {
    errno = failure;
    return result;
  }
  if (answered == 0) errno = saved;
  return answered;
}
