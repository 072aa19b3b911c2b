/*
 * Builds text from format strings and numbers, and quotes and trims strings. Format hands its work
 * to a Formatter, whose Run copies literal characters and, at each directive, goes through
 * ParseDirective, Convert and Pad in turn. The position next_ is shared by these steps: a "*" and
 * a converted value both take the next argument, so the order of reading matters. A directive that
 * does not fit its argument ends in BadFormat, which throws, so no partial text is returned.
 * Exponents from the C library are rewritten by PlatformExponent, for Format and FloatToStr alike.
 */
#include "platform/SysUtils.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <vector>

namespace zam {

namespace {

[[noreturn]] void BadFormat(std::string_view format) {
    throw EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

// Turns C's exponent "e+020" into the platform's "E+020" (at least three digits) or "E20".
std::string PlatformExponent(const std::string& text, bool minThreeDigits) {
    auto pos = text.find_first_of("eE");
    // Text without an exponent, such as "12.5" or "INF", passes through unchanged.
    if (pos == std::string::npos)
        return text;
    size_t digits = pos + 1;
    char sign = '+';
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-'))
        sign = text[digits++];
    // Drops leading zeros but keeps the last digit, so "e+00" still yields "0", padded to "000"
    // when three digits are wanted.
    while (digits + 1 < text.size() && text[digits] == '0')
        ++digits;
    std::string exponent(text, digits);
    std::string result(text, 0, pos);
    result += 'E';
    if (minThreeDigits) {
        result += sign;
        if (exponent.size() < 3)
            result.append(3 - exponent.size(), '0');
    } else if (sign == '-') {
        result += '-';
    }
    return result + exponent;
}

std::string GroupThousands(const std::string& fixed) {
    size_t start = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
    size_t end = fixed.find('.');
    if (end == std::string::npos)
        end = fixed.size();
    std::string out = fixed.substr(0, start);
    for (size_t i = start; i < end; ++i) {
        out += fixed[i];
        size_t left = end - i - 1;
        // A comma follows a digit when a multiple of three digits remains before the point: in
        // "1234567.89" that is after 1 (6 left) and after 4 (3 left), giving "1,234,567.89".
        if (left > 0 && left % 3 == 0)
            out += ',';
    }
    return out + fixed.substr(end);
}

// One parsed directive; -1 means that the width or precision was not given, which differs from a
// precision of 0.
struct Directive {
    bool leftAlign = false;
    int width = -1;
    int precision = -1;
    char type = 0;
};

class Formatter {
public:
    Formatter(std::string_view format, std::initializer_list<TVarRec> args)
        : format_(format), args_(args) {}

    std::string Run() {
        std::string out;
        size_t i = 0;
        while (i < format_.size()) {
            char c = format_[i++];
            if (c != '%') {
                out += c;
                continue;
            }
            if (i < format_.size() && format_[i] == '%') {
                out += '%';
                ++i;
                continue;
            }
            Directive directive = ParseDirective(i);
            out += Pad(Convert(directive), directive);
        }
        return out;
    }

private:
    // Reads digits or, for "*", consumes an integer argument. Answers -1 when there is neither,
    // and a negative "*" argument then counts as not given for precision and adds no padding as a
    // width.
    int ReadNumber(size_t& i) {
        if (i < format_.size() && format_[i] == '*') {
            ++i;
            return int(IntegerArg());
        }
        int n = 0;
        bool any = false;
        while (i < format_.size() && format_[i] >= '0' && format_[i] <= '9') {
            n = n * 10 + (format_[i++] - '0');
            // Stopping here keeps n * 10 far from the range of int, however many digits follow.
            if (n > 1000000)
                BadFormat(format_);
            any = true;
        }
        return any ? n : -1;
    }

    Directive ParseDirective(size_t& i) {
        Directive directive;
        // Leading digits may be an index or a width, known only once a ":" is seen or not. In
        // "%5d" the 5 is read, no ":" follows, and i returns to save so that the 5 is read again
        // as the width. A "*" is not tried as an index, because reading it twice would consume two
        // arguments.
        size_t save = i;
        int index = i < format_.size() && format_[i] == '*' ? -1 : ReadNumber(i);
        if (index >= 0 && i < format_.size() && format_[i] == ':') {
            // Later directives continue from here: after "%1:s" a plain "%s" takes argument 2.
            next_ = size_t(index);
            ++i;
        } else {
            i = save;
        }
        if (i < format_.size() && format_[i] == '-') {
            directive.leftAlign = true;
            ++i;
        }
        directive.width = ReadNumber(i);
        if (i < format_.size() && format_[i] == '.') {
            ++i;
            directive.precision = ReadNumber(i);
        }
        if (i >= format_.size())
            BadFormat(format_);
        // Lower-cased so that Convert needs one case per type; the cast is needed because tolower
        // is undefined for negative char values.
        directive.type = char(std::tolower(static_cast<unsigned char>(format_[i++])));
        return directive;
    }

    const TVarRec::Value& NextArg() {
        if (next_ >= args_.size())
            BadFormat(format_);
        return (args_.begin() + next_++)->value();
    }

    int64_t IntegerArg() {
        const auto& v = NextArg();
        if (auto p = std::get_if<int64_t>(&v))
            return *p;
        if (auto p = std::get_if<uint64_t>(&v))
            return int64_t(*p);
        BadFormat(format_);
    }

    double FloatArg() {
        const auto& v = NextArg();
        if (auto p = std::get_if<double>(&v))
            return *p;
        BadFormat(format_);
    }

    std::string Convert(const Directive& directive) {
        char buf[512];
        switch (directive.type) {
        case 'd': {
            int64_t v = IntegerArg();
            // Negating as unsigned also works for the lowest int64_t, whose positive value does
            // not fit the signed type. Zeros go in before the sign, so "%.3d" of -5 gives "-005".
            std::string digits = std::to_string(v < 0 ? -(uint64_t)v : (uint64_t)v);
            if (directive.precision > 0 && int(digits.size()) < directive.precision)
                digits.insert(0, size_t(directive.precision) - digits.size(), '0');
            return (v < 0 ? "-" : "") + digits;
        }
        case 'u': {
            const auto& v = NextArg();
            uint64_t u;
            if (auto p = std::get_if<uint64_t>(&v))
                u = *p;
            else if (auto q = std::get_if<int64_t>(&v))
                u = uint32_t(*q); // the platform reads a 32-bit argument as unsigned
            else
                BadFormat(format_);
            std::string digits = std::to_string(u);
            if (directive.precision > 0 && int(digits.size()) < directive.precision)
                digits.insert(0, size_t(directive.precision) - digits.size(), '0');
            return digits;
        }
        // A signed value in the 32-bit range is shown as 32 bits, so -1 gives "FFFFFFFF"; one
        // outside it keeps all 64 bits.
        case 'x': {
            const auto& v = NextArg();
            uint64_t u;
            if (auto p = std::get_if<uint64_t>(&v))
                u = *p;
            else if (auto q = std::get_if<int64_t>(&v))
                u = (*q >= INT32_MIN && *q <= INT32_MAX) ? uint64_t(uint32_t(*q)) : uint64_t(*q);
            else
                BadFormat(format_);
            std::snprintf(buf, sizeof buf, "%" PRIX64, u);
            std::string digits = buf;
            if (directive.precision > 0 && int(digits.size()) < directive.precision)
                digits.insert(0, size_t(directive.precision) - digits.size(), '0');
            return digits;
        }
        case 's': {
            const auto& v = NextArg();
            auto p = std::get_if<std::string>(&v);
            if (!p)
                BadFormat(format_);
            // Precision is a maximum length in bytes; a precision of 0 gives an empty string.
            if (directive.precision >= 0 && size_t(directive.precision) < p->size())
                return p->substr(0, size_t(directive.precision));
            return *p;
        }
        case 'f':
        case 'm':
        case 'n': {
            double v = FloatArg();
            // The cap of 18 keeps the result within buf: the largest double has 309 digits before
            // the point.
            int prec = directive.precision >= 0 ? std::min(directive.precision, 18) : 2;
            std::snprintf(buf, sizeof buf, "%.*f", prec, v);
            return directive.type == 'f' ? std::string(buf) : GroupThousands(buf);
        }
        case 'e': {
            double v = FloatArg();
            // Precision counts significant digits, while C counts those after the point, hence
            // prec - 1 below. "%.3e" of 1234.5 becomes "1.23e+03" and then "1.23E+003".
            int prec = directive.precision >= 1 ? std::min(directive.precision, 18) : 15;
            std::snprintf(buf, sizeof buf, "%.*e", prec - 1, v);
            return PlatformExponent(buf, true);
        }
        case 'g': {
            double v = FloatArg();
            int prec = directive.precision >= 1 ? std::min(directive.precision, 18) : 15;
            std::snprintf(buf, sizeof buf, "%.*G", prec, v);
            return PlatformExponent(buf, false);
        }
        case 'p': {
            const auto& v = NextArg();
            auto p = std::get_if<const void*>(&v);
            if (!p)
                BadFormat(format_);
            std::snprintf(buf, sizeof buf, "%08" PRIXPTR, reinterpret_cast<uintptr_t>(*p));
            return buf;
        }
        default:
            BadFormat(format_);
        }
    }

    static std::string Pad(std::string text, const Directive& directive) {
        // Width is a minimum counted in bytes; longer text is never cut.
        if (directive.width > 0 && int(text.size()) < directive.width) {
            size_t fill = size_t(directive.width) - text.size();
            if (directive.leftAlign)
                text.append(fill, ' ');
            else
                text.insert(0, fill, ' ');
        }
        return text;
    }

    std::string_view format_;
    // Refers to the caller's argument array without copying it, so a Formatter must not outlive
    // the Format call.
    std::initializer_list<TVarRec> args_;
    size_t next_ = 0;
};

} // namespace

std::string Format(std::string_view format, std::initializer_list<TVarRec> args) {
    return Formatter(format, args).Run();
}

std::string AnsiQuotedStr(std::string_view text, char quote) {
    std::string out(1, quote);
    // For the text it's and a single quote the result is 'it''s'; empty text gives just the two
    // quotes.
    for (char c : text) {
        if (c == quote)
            out += quote;
        out += c;
    }
    return out + quote;
}

std::string FloatToStr(double value) {
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", value);
    std::string text = buf;
    // The platform writes scientific notation only for exponents below -5 or at/above 15.
    if (text.find('E') != std::string::npos) {
        int exponent = std::atoi(text.c_str() + text.find('E') + 1);
        // C's %G turns to an exponent below -4, the platform below -5, so an exponent of -5 has to
        // be written out as a plain decimal.
        if (exponent >= -5 && exponent < 15) {
            // Keeps 15 significant digits: 0.00001234 has exponent -5, so 14 + 5 = 19 decimals are
            // printed, and dropping the trailing zeros leaves "0.00001234".
            std::snprintf(buf, sizeof buf, "%.*f", std::max(0, 14 - exponent), value);
            text = buf;
            if (text.find('.') != std::string::npos) {
                while (text.back() == '0')
                    text.pop_back();
                if (text.back() == '.')
                    text.pop_back();
            }
            return text;
        }
    }
    return PlatformExponent(text, false);
}

std::string Trim(std::string_view text) {
    size_t first = 0, last = text.size();
    // The cast keeps bytes from 0x80 up, as in UTF-8 letters, from comparing as negative and being
    // trimmed where char is signed.
    while (first < last && (unsigned char)text[first] <= ' ')
        ++first;
    while (last > first && (unsigned char)text[last - 1] <= ' ')
        --last;
    return std::string(text.substr(first, last - first));
}

} // namespace zam
