// Path text (UTF-8, see platform/seam.h) and the wide strings of the Win32 calls, both ways.
// Any thread; no shared state.
#pragma once

#include <cstddef>
#include <string>

// `text` (UTF-8; a byte that is no UTF-8 becomes U+FFFD) as a wide string.
std::wstring wideText(const char* text);

// `wide` as UTF-8.
std::string textOfWide(const wchar_t* wide);

// `wide` as UTF-8 into `out`; false, with `out` empty, when it does not fit `capacity` with a
// NUL.
bool copyTextOfWide(const wchar_t* wide, char* out, size_t capacity);
