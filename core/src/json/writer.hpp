#pragma once

// Writers of the one compact JSON form used everywhere: no white space,
// members in declaration order, every member present, absent values as null,
// integers in plain decimal, strings with the standard escapes only. The same
// value always gives the same bytes, whichever buffer receives them.
//
// A record type opts in by declaring, in its own namespace,
//     void write(std::string&, const Record&);
// usually an `ObjectWriter` chain.

#include <array>
#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano::json {

// Appends `s` as a JSON string: `"` and `\` escaped, control characters as
// \b \t \n \f \r or \u00XX (lower-case hex), everything else as its UTF-8 bytes.
void write_string(std::string& out, std::string_view s);

// The number of bytes write_string appends for `s`, quotes included.
std::size_t string_size(std::string_view s);

inline void write(std::string& out, std::string_view s) {
    write_string(out, s);
}
inline void write(std::string& out, const std::string& s) {
    write_string(out, s);
}
inline void write(std::string& out, const char* s) {
    write_string(out, s);
}

inline void write(std::string& out, bool b) {
    out += b ? "true" : "false";
}

template <std::unsigned_integral T>
requires(!std::same_as<T, bool>) void write(std::string& out, T value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

template <class T>
void write(std::string& out, const std::optional<T>& value);
template <class T>
void write(std::string& out, const std::vector<T>& values);
template <class T, std::size_t N>
void write(std::string& out, const std::array<T, N>& values);

template <class T>
void write(std::string& out, const std::optional<T>& value) {
    if (value) {
        write(out, *value);
    } else {
        out += "null";
    }
}

template <class Range>
void write_array(std::string& out, const Range& values) {
    out += '[';
    bool first = true;
    for (const auto& v : values) {
        if (!first)
            out += ',';
        first = false;
        write(out, v);
    }
    out += ']';
}

template <class T>
void write(std::string& out, const std::vector<T>& values) {
    write_array(out, values);
}

template <class T, std::size_t N>
void write(std::string& out, const std::array<T, N>& values) {
    write_array(out, values);
}

// Writes one object member by member: ObjectWriter(out).field("a", a).field("b", b).end();
class ObjectWriter {
  public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

    // `key` is a name of the program's own and is written as it is.
    template <class T>
    ObjectWriter& field(std::string_view key, const T& value) {
        out_ += first_ ? "\"" : ",\"";
        first_ = false;
        out_ += key;
        out_ += "\":";
        write(out_, value);
        return *this;
    }

    void end() { out_ += '}'; }

  private:
    std::string& out_;
    bool first_ = true;
};

// The compact JSON text of any writable value.
template <class T>
std::string to_json(const T& value) {
    std::string out;
    write(out, value);
    return out;
}

}  // namespace veltrano::json
