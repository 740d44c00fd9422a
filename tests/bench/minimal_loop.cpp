// The yardstick of the receive benchmark: the least a Win32 program must do to take bytes off a
// COM port and answer one request. One thread, no window:
//   WaitCommEvent (EV_RXCHAR | EV_ERR) on an overlapped handle, then, while bytes wait,
//   ClearCommError for the count and one ReadFile of at most 257 bytes; each chunk goes through
//   a plain prefix matcher for one request string, and a completed request is answered with one
//   overlapped WriteFile.
// The port is set up as the terminal sets up its own (read time-outs that return at once, no
// flow control), so that what the benchmark compares is the work done on the received bytes.
//
//   minimal_loop COMn REQUEST ANSWER     REQUEST and ANSWER as hexadecimal digits
// It runs until the port fails (the benchmark ends the process).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int hexBytes(const char* text, unsigned char* out, int room) {
  int n = 0;
  for (; text[0] && text[1] && n < room; text += 2) {
    char pair[3] = {text[0], text[1], 0};
    out[n++] = static_cast<unsigned char>(strtoul(pair, nullptr, 16));
  }
  return n;
}

bool finish(HANDLE port, OVERLAPPED* o, BOOL started, DWORD* transferred) {
  if (started) return true;
  if (GetLastError() != ERROR_IO_PENDING) return false;
  return GetOverlappedResult(port, o, transferred, TRUE) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: minimal_loop COMn REQUEST ANSWER\n");
    return 2;
  }
  unsigned char request[112], answer[112];
  int requestLength = hexBytes(argv[2], request, sizeof request);
  int answerLength = hexBytes(argv[3], answer, sizeof answer);
  char path[64];
  snprintf(path, sizeof path, "\\\\.\\%s", argv[1]);
  HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  SetCommMask(port, EV_RXCHAR | EV_ERR);
  SetupComm(port, 4096, 4096);
  PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  COMMTIMEOUTS timeouts = {MAXDWORD, 0, 0, 0, 0};
  SetCommTimeouts(port, &timeouts);
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  GetCommState(port, &dcb);
  dcb.BaudRate = 115200;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = 1;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  SetCommState(port, &dcb);

  OVERLAPPED readOverlapped = {};
  OVERLAPPED writeOverlapped = {};
  readOverlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  writeOverlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  bool writePending = false;
  unsigned char buffer[257];
  int progress = 0;
  printf("ready\n");
  fflush(stdout);

  for (;;) {
    DWORD mask = 0, unused = 0;
    if (!finish(port, &readOverlapped, WaitCommEvent(port, &mask, &readOverlapped), &unused))
      return 0;
    for (;;) {
      DWORD errors = 0;
      COMSTAT status = {};
      if (!ClearCommError(port, &errors, &status) || status.cbInQue == 0) break;
      DWORD want = status.cbInQue < sizeof buffer ? status.cbInQue : sizeof buffer;
      DWORD got = 0;
      if (!finish(port, &readOverlapped, ReadFile(port, buffer, want, &got, &readOverlapped),
                  &got) ||
          got == 0)
        break;
      bool complete = false;
      for (DWORD i = 0; i < got && !complete; ++i) {
        progress = buffer[i] == request[progress] ? progress + 1 : 0;
        if (progress == requestLength) {
          progress = 0;
          complete = true;
        }
      }
      if (!complete) continue;
      if (writePending) GetOverlappedResult(port, &writeOverlapped, &unused, TRUE);
      DWORD written = 0;
      writePending = !WriteFile(port, answer, answerLength, &written, &writeOverlapped) &&
                     GetLastError() == ERROR_IO_PENDING;
    }
  }
}
