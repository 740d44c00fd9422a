/*
 * Converts between UTF-8 and wide strings, measuring first and then filling where a string is
 * returned, and in one call where the caller supplies the buffer.
 */
#include "app/path_text_win32.h"

#include <windows.h>

std::wstring wideText(const char* text) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  // 0 is a failure and 1 a lone NUL; both give an empty string.
  if (length <= 1) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], length);
  wide.resize(static_cast<size_t>(length - 1));
  return wide;
}

std::string textOfWide(const wchar_t* wide) {
  int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], length, nullptr, nullptr);
  // The length counts the NUL: "C:" measures 3 and is cut to 2.
  text.resize(static_cast<size_t>(length - 1));
  return text;
}

bool copyTextOfWide(const wchar_t* wide, char* out, size_t capacity) {
  // With size 0 the call would only measure, and its positive result would pass for success.
  if (capacity == 0) return false;
  int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, static_cast<int>(capacity),
                                   nullptr, nullptr);
  // A failed call may leave part of the text without a NUL: "abc" needs 4 bytes, so 3 fails.
  if (length <= 0) {
    out[0] = '\0';
    return false;
  }
  return true;
}
