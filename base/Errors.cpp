/*
 * Expands a message pattern by filling its placeholders with the arguments in order.
 */
#include "base/Errors.h"

namespace kestrova {

std::string FormatText(const std::string& pattern, std::initializer_list<std::string> args) {
    std::string out;
    out.reserve(pattern.size() + 16);
    auto arg = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size()) {
            const char k = pattern[i + 1];
            if (k == '%') {
                out += '%';
                ++i;
                continue;
            }
            // A placeholder with no argument left, or any other letter after '%', is copied
            // literally. For example, "%d of %d" with the single argument "5" gives "5 of %d"; a
            // lone trailing '%' is also kept.
            if ((k == 'd' || k == 's') && arg != args.end()) {
                out += *arg++;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace kestrova
