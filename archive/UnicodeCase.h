#pragma once
// Upper-casing and case-blind comparison of UTF-8 text by the user's locale rules over
// all of Unicode (one code point to one code point), for the archive's "UpperU"
// function and SYSTEMNOCASE collation. Bytes that are not valid UTF-8 stay as they are.

#include <string>
#include <string_view>

namespace kestrova {

std::string UpperCaseU(std::string_view text);
// The same into a buffer the caller keeps (no allocation once it is large enough).
void UpperCaseU(std::string_view text, std::string& out);

// <0, 0, >0 as the upper-cased texts compare by code point.
int CompareTextNoCase(std::string_view a, std::string_view b);

} // namespace kestrova
