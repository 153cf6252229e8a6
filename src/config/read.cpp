/*
 * Reads configuration text into a Config, or into a plain tree of TOML values, and stops at the
 * first error with its position and key path. parse_document runs toml++ over the text;
 * parse_config then walks the root with read_table, which looks up each key in a constant section
 * table and calls the reader function stored there for one member. One Reader goes along through
 * these calls, carrying the document and the path of the key being read. Numbers are checked here
 * only against what the member's type can hold.
 */
#include "config/read.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <sstream>

#include <fmt/format.h>

#include "config/number_text.hpp"
#include "config/toml.hpp"

namespace brenvik {

bool TomlValue::operator==(const TomlValue& other) const {
    return value == other.value;
}

namespace {

using Step = Expected<void, ConfigReadError>;

// The name the reader uses for a date-time where a table was expected.
constexpr std::string_view DATETIME_KEY = "$datetime";

// The defaulted comparison orders by line, then column, so the first entry of a map keyed by it is
// the earliest in the text.
struct Position {
    uint32_t line = 0;
    uint32_t column = 0;
    auto operator<=>(const Position&) const = default;
};

Position position_of(const toml::source_position& p) {
    return {static_cast<uint32_t>(p.line), static_cast<uint32_t>(p.column)};
}

// A parsed document, plus the float literals whose magnitude is beyond the double range. The
// reader refuses those outright; here they are read as zero and remembered, so that they fail
// only where a key actually reads them, in reading order.
struct Document {
    toml::table root;
    std::map<Position, double> overflowed;  // value: the infinity of the literal's sign
};

// The description is copied because it belongs to the exception, which ends with the catch block.
// The path stays empty: a syntax error is not tied to a key that was being read.
ConfigReadError reader_error(const toml::parse_error& e) {
    const auto p = position_of(e.source().begin);
    return {std::string(e.description()), p.line, p.column, {}};
}

// Tells how far a number reaches when parse_document walks back from its end; signs, exponents and
// digit separators belong to it.
bool is_float_char(char c) {
    return (c >= '0' && c <= '9') || c == '_' || c == '.' || c == 'e' || c == 'E' || c == '+' ||
           c == '-';
}

// Parses again after each float that is too large, with that literal overwritten in a working
// copy, until the text parses or another error turns up. For `x = 1e400` toml++ reports the column
// just past the literal, 10; the token is 5 characters long, so the infinity is stored under
// column 5, where the node of the replacement will start.
Expected<Document, ConfigReadError> parse_document(std::string_view text) {
    Document doc;
    std::string work(text);
    for (;;) {
        try {
            doc.root = toml::parse(work);
            return doc;
        } catch (const toml::parse_error& e) {
            const auto literal = toml_reader::unconvertible_float(e.description());
            if (!literal) return std::unexpected(reader_error(e));
            const auto at = position_of(e.source().begin);
            const std::size_t end = toml_reader::byte_offset(work, at.line, at.column);
            if (end == std::string_view::npos || end > work.size())
                return std::unexpected(reader_error(e));
            std::size_t start = end;
            while (start > 0 && is_float_char(work[start - 1])) --start;
            std::string token = work.substr(start, end - start);
            // The sign is set aside because the literal taken from the error text is compared
            // without sign and underscores; it is put back when the infinity is stored.
            const bool negative = token.starts_with('-');
            std::string digits = token;
            std::erase(digits, '_');
            if (digits.starts_with('-') || digits.starts_with('+')) digits.erase(0, 1);
            // The token found by walking back must be the one the error names. It needs 3
            // characters to make room for `0.0`, and columns count from 1, so a column not greater
            // than the token's length would make the subtraction below give 0 or wrap around.
            if (digits != *literal || token.size() < 3 || at.column <= token.size())
                return std::unexpected(reader_error(e));
            // strtod sets errno on a range error but does not clear it on success.
            errno = 0;
            const double value = std::strtod(digits.c_str(), nullptr);
            // ERANGE is also reported for numbers too close to zero, so the result must be
            // infinite as well; anything else keeps the error of toml++.
            if (errno != ERANGE || !std::isinf(value)) return std::unexpected(reader_error(e));
            doc.overflowed[{at.line, at.column - static_cast<uint32_t>(token.size())}] =
                negative ? -value : value;
            // Spaces pad the replacement to the old length, so `1e400` becomes `0.0` and two
            // spaces. Lines and columns of everything after it stay true for later passes and
            // messages.
            work.replace(start, token.size(), "0.0" + std::string(token.size() - 3, ' '));
        }
    }
}

// Makes the end of an "expected" message: one name alone, two joined by "or", as in "`dir` or
// `filename`", and more as a list after "one of". The order is that of the table passed in.
std::string list_names(std::span<const std::string_view> names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// The text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the cast, bytes from 0x80 up could be negative and would then count as control
        // characters below.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Keeps a reference to the document, which must outlive it. Callers add a key to the path before
// reading its value and take it off only after success; a failure leaves it there, which does no
// harm because reading ends with the first error.
class Reader {
  public:
    explicit Reader(const Document& doc) : doc_(doc) {}

    // The path is copied as it is at this moment, so the key must already be on it when its value
    // is refused.
    ConfigReadError error(const toml::node& at, std::string message) const {
        const auto p = position_of(at.source().begin);
        return {std::move(message), p.line, p.column, path_};
    }
    std::unexpected<ConfigReadError> fail(const toml::node& at, std::string message) const {
        return std::unexpected(error(at, std::move(message)));
    }

    // The replacement `0.0` stands where the literal stood, so its position finds the entry; a
    // zero really written in the text has no entry.
    std::optional<double> overflowed(const toml::node& node) const {
        if (!node.is_floating_point()) return std::nullopt;
        const auto it = doc_.overflowed.find(position_of(node.source().begin));
        if (it == doc_.overflowed.end()) return std::nullopt;
        return it->second;
    }
    // The node must be a floating-point one even when an infinity is found, because the argument
    // of value_or is evaluated in either case.
    double float_value(const toml::node& node) const {
        return overflowed(node).value_or(node.as_floating_point()->get());
    }

    // The value part of the invalid-type and invalid-value messages.
    std::string describe(const toml::node& node) const {
        switch (node.type()) {
            case toml::node_type::boolean:
                return fmt::format("boolean `{}`", node.as_boolean()->get());
            case toml::node_type::integer:
                return fmt::format("integer `{}`", node.as_integer()->get());
            case toml::node_type::floating_point:
                // An overflowed literal shows as inf or -inf instead of the zero parsed in its
                // place. This is seen for `video = 1e400`, since read_section refuses the type
                // without asking overflow_error first.
                return fmt::format("floating point `{}`", plain_decimal(float_value(node)));
            case toml::node_type::string:
                return "string " + quoted(node.as_string()->get());
            case toml::node_type::array:
                return "sequence";
            default:
                // Dates and times come here along with tables.
                return "map";
        }
    }

    Step invalid_type(const toml::node& node, std::string_view expected) const {
        return fail(node, fmt::format("invalid type: {}, expected {}", describe(node), expected));
    }
    Step invalid_value(const toml::node& node, std::string_view expected) const {
        return fail(node, fmt::format("invalid value: {}, expected {}", describe(node), expected));
    }
    // The reader's own refusal of a float beyond the double range, for keys that read numbers.
    std::optional<ConfigReadError> overflow_error(const toml::node& node) const {
        // Readers of single values ask this before they check the type, so `save = 1e400` is
        // reported as an overflow and not as a wrong type.
        if (!overflowed(node)) return std::nullopt;
        return error(node, "floating-point number overflowed");
    }
    // The same, anywhere inside a value that is read through and dropped.
    Step check_nested_overflow(const toml::node& node) {
        if (auto e = overflow_error(node)) return std::unexpected(*e);
        if (const auto* array = node.as_array()) {
            // Elements add nothing to the path, so an error inside an array carries the path of
            // the array itself.
            for (const auto& element : *array)
                if (auto r = check_nested_overflow(element); !r) return r;
        } else if (const auto* table = node.as_table()) {
            for (const auto& [key, value] : sorted(*table)) {
                path_.emplace_back(key);
                if (auto r = check_nested_overflow(*value); !r) return r;
                path_.pop_back();
            }
        }
        return {};
    }

    // Fixes the reading order by the bytes of the keys, which decides which of several errors is
    // reported: a bad value in `audio` comes before one in `video`, wherever they stand in the
    // file. The entries point into the table, so it must outlive them.
    static std::vector<std::pair<std::string_view, const toml::node*>> sorted(
        const toml::table& table) {
        std::vector<std::pair<std::string_view, const toml::node*>> entries;
        for (const auto& [key, value] : table) entries.emplace_back(key.str(), &value);
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        return entries;
    }

    std::vector<std::string>& path() { return path_; }

  private:
    const Document& doc_;
    std::vector<std::string> path_;
};

// Value rules.

Step read_bool(Reader& r, const toml::node& n, bool& out) {
    // As in the other readers, the target is written only on success, so a key that is absent from
    // the file keeps the default already in the Config.
    if (auto e = r.overflow_error(n)) return std::unexpected(*e);
    if (!n.is_boolean()) return r.invalid_type(n, "a boolean");
    out = n.as_boolean()->get();
    return {};
}

Step read_text(Reader& r, const toml::node& n, std::string& out) {
    if (auto e = r.overflow_error(n)) return std::unexpected(*e);
    if (!n.is_string()) return r.invalid_type(n, "a string");
    out = n.as_string()->get();
    return {};
}

Step read_u32(Reader& r, const toml::node& n, uint32_t& out) {
    if (auto e = r.overflow_error(n)) return std::unexpected(*e);
    if (!n.is_integer()) return r.invalid_type(n, "u32");
    const int64_t v = n.as_integer()->get();
    // TOML integers are signed 64-bit, so both ends need a test before the cast: -1 and 4294967296
    // are refused, 4294967295 is taken.
    if (v < 0 || v > std::numeric_limits<uint32_t>::max()) return r.invalid_value(n, "u32");
    out = static_cast<uint32_t>(v);
    return {};
}

Step read_monitor(Reader& r, const toml::node& n, uint64_t& out) {
    if (auto e = r.overflow_error(n)) return std::unexpected(*e);
    if (!n.is_integer()) return r.invalid_type(n, "usize");
    const int64_t v = n.as_integer()->get();
    // No upper test is needed, as every non-negative int64_t fits into uint64_t.
    if (v < 0) return r.invalid_value(n, "usize");
    out = static_cast<uint64_t>(v);
    return {};
}

// Rounds to single precision; beyond the single range (past the last value that rounds down to
// the largest float) the result is the infinity of the value's sign.
float to_f32(double v) {
    // This lies halfway between the largest float, 2^128 - 2^104, and 2^128. So 3.4028235e38 still
    // becomes the largest float, while 1e39 becomes infinity, which validate_config later replaces
    // by 0 with a warning.
    constexpr double limit = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
    if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
    if (v >= limit) return std::numeric_limits<float>::infinity();
    if (v <= -limit) return -std::numeric_limits<float>::infinity();
    // The tests above come first because converting a double beyond the float range is undefined
    // in C++.
    return static_cast<float>(v);
}

Step read_f32(Reader& r, const toml::node& n, float& out) {
    if (auto e = r.overflow_error(n)) return std::unexpected(*e);
    // A gain may be written without a fraction: `mic_gain_db = 6` reads as 6.0.
    if (n.is_integer()) {
        out = static_cast<float>(n.as_integer()->get());
        return {};
    }
    if (!n.is_floating_point()) return r.invalid_type(n, "f32");
    const double v = n.as_floating_point()->get();
    // A NaN does not go through to_f32, which would drop its sign; TOML can write both nan and
    // -nan.
    out = std::isnan(v) ? std::copysign(std::numeric_limits<float>::quiet_NaN(),
                                        static_cast<float>(std::signbit(v) ? -1 : 1))
                        : to_f32(v);
    return {};
}

// Arrays and tables would be called "datetime" too, but read_enum handles both before it asks for
// a name.
std::string_view kind_name(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::string:
            return "string";
        case toml::node_type::integer:
            return "integer";
        case toml::node_type::floating_point:
            return "float";
        case toml::node_type::boolean:
            return "boolean";
        default:
            return "datetime";
    }
}

// Takes a word either as a string or as the only key of a table with an empty value, so `codec =
// "hevc"` and `codec = { hevc = {} }` mean the same. The index of the word is cast to the
// enumeration, so the words must stand in the order of its numbers, starting at 0 without gaps.
template <class E, std::size_t N>
Step read_enum(Reader& r, const toml::node& n, E& out,
               const std::array<std::string_view, N>& words) {
    const auto lookup = [&](std::string_view word) -> std::optional<E> {
        for (std::size_t i = 0; i < N; ++i)
            if (words[i] == word) return static_cast<E>(i);
        return std::nullopt;
    };
    const auto unknown = [&](std::string_view word) {
        return r.fail(n, fmt::format("unknown variant `{}`, expected {}", word, list_names(words)));
    };
    if (const auto* s = n.as_string()) {
        const auto value = lookup(s->get());
        if (!value) return unknown(s->get());
        out = *value;
        return {};
    }
    const auto* table = n.as_table();
    // Any other kind ends here, an overflowed float included, since this reader does not call
    // overflow_error.
    if (!table) return r.fail(n, "wanted string or table");
    if (table->empty()) return r.fail(n, "wanted exactly 1 element, found 0 elements");
    if (table->size() > 1) return r.fail(n, "wanted exactly 1 element, more than 1 element");
    const auto entry = *table->begin();
    const std::string_view key = entry.first.str();
    const toml::node& value = entry.second;
    const auto word = lookup(key);
    if (!word) return unknown(key);
    // The value beside the word must carry nothing: an empty array or empty table passes, while `{
    // h264 = 1 }` gives "expected table, found integer".
    if (const auto* array = value.as_array()) {
        if (!array->empty()) return r.fail(value, "expected empty array");
    } else if (const auto* inner = value.as_table()) {
        if (!inner->empty()) return r.fail(value, "expected empty table");
    } else {
        return r.fail(value, fmt::format("expected table, found {}", kind_name(value)));
    }
    out = *word;
    return {};
}

// The position of each word is its enumeration number: "hevc" at index 2 is Codec::Hevc. A new
// value needs its word at the matching place.
constexpr std::array<std::string_view, 4> CODEC_WORDS = {"auto", "h264", "hevc", "av1"};
// "qsv" is read like the others; validate_config is what turns it into auto, with a warning.
constexpr std::array<std::string_view, 4> ENCODER_WORDS = {"auto", "amf", "nvenc", "qsv"};
constexpr std::array<std::string_view, 2> TRACKS_WORDS = {"mixed", "separate"};
constexpr std::string_view NOISE_EXPECTED = "off, low, medium, high or max";

// Accepts a boolean besides the words, true for Low and false for Off, but not the table form that
// read_enum takes.
Step read_noise_reduction(Reader& r, const toml::node& n, NoiseReduction& out) {
    if (auto e = r.overflow_error(n)) return std::unexpected(*e);
    if (const auto* s = n.as_string()) {
        const auto level = noise_reduction_from_word(s->get());
        if (!level) return r.invalid_value(n, NOISE_EXPECTED);
        out = *level;
        return {};
    }
    if (const auto* b = n.as_boolean()) {
        out = b->get() ? NoiseReduction::Low : NoiseReduction::Off;
        return {};
    }
    return r.invalid_type(n, NOISE_EXPECTED);
}

// Sections.

template <class S>
struct Field {
    std::string_view name;
    // A plain function pointer suffices because the lambdas in the section tables capture nothing.
    Step (*read)(Reader&, const toml::node&, S&);
};

template <class S, std::size_t N>
struct Section {
    std::string_view expected;  // for a value of a kind that is no section
    // The order counts: a section written as an array is matched to its fields by position, and
    // messages list the names in this order.
    std::array<Field<S>, N> fields;

    std::array<std::string_view, N> names() const {
        std::array<std::string_view, N> out;
        for (std::size_t i = 0; i < N; ++i) out[i] = fields[i].name;
        return out;
    }
};

// Goes through the keys present in the table, not through the fields, so members without a key
// stay as they are in `out`. The first unknown key or failed value ends the reading.
template <class S, std::size_t N>
Step read_table(Reader& r, const toml::table& table, const Section<S, N>& section, S& out) {
    for (const auto& [key, value] : Reader::sorted(table)) {
        const auto field = std::find_if(section.fields.begin(), section.fields.end(),
                                        [&](const Field<S>& f) { return f.name == key; });
        // The key is not on the path yet, so the error carries the path of the enclosing table and
        // names the key in its message.
        if (field == section.fields.end())
            return r.fail(*value, fmt::format("unknown field `{}`, expected {}", key,
                                              list_names(section.names())));
        r.path().emplace_back(key);
        if (auto step = field->read(r, *value, out); !step) return step;
        r.path().pop_back();
    }
    return {};
}

// A section may be a table, read by name, or an array, read by position: `backlog = [60, 15]` sets
// seconds to 60 and short_clip_length to 15. A shorter array leaves the remaining members at their
// defaults, and elements beyond the last field are ignored.
template <class S, std::size_t N>
Step read_section(Reader& r, const toml::node& n, const Section<S, N>& section, S& out) {
    if (const auto* table = n.as_table()) return read_table(r, *table, section, out);
    if (const auto* array = n.as_array()) {
        for (std::size_t i = 0; i < array->size() && i < N; ++i) {
            // The path gets the field's name, so an error reads the same as in the table form.
            r.path().emplace_back(section.fields[i].name);
            if (auto step = section.fields[i].read(r, *array->get(i), out); !step) return step;
            r.path().pop_back();
        }
        return {};
    }
    // A date or time is treated like a table with the single key `$datetime`, which no section
    // has, hence the message about an unknown field.
    if (n.is_date() || n.is_time() || n.is_date_time())
        return r.fail(n, fmt::format("unknown field `{}`, expected {}", DATETIME_KEY,
                                     list_names(section.names())));
    return r.invalid_type(n, section.expected);
}

// The key in the file is the member's own name turned into text, so renaming a member also renames
// its key. `BRENVIK_FIELD(Video, fps, read_u32)` gives the name "fps" and a function that reads
// into `s.fps`.
#define BRENVIK_FIELD(S, key, reader)                                                   \
    Field<S> {                                                                          \
#key, [](Reader & r, const toml::node& n, S& s) { return reader(r, n, s.key); } \
    }

// With a single field, the message for an unknown key names just `start_with_windows`, without
// "one of".
const Section<General, 1> GENERAL{"struct General",
                                  {BRENVIK_FIELD(General, start_with_windows, read_bool)}};

const Section<Hotkeys, 2> HOTKEYS{
    "struct Hotkeys",
    {BRENVIK_FIELD(Hotkeys, save, read_text), BRENVIK_FIELD(Hotkeys, save_short, read_text)}};

const Section<Output, 2> OUTPUT{
    "struct Output",
    {BRENVIK_FIELD(Output, dir, read_text), BRENVIK_FIELD(Output, filename, read_text)}};

const Section<Backlog, 2> BACKLOG{"struct Backlog",
                                  {BRENVIK_FIELD(Backlog, seconds, read_u32),
                                   BRENVIK_FIELD(Backlog, short_clip_length, read_u32)}};

Step read_codec(Reader& r, const toml::node& n, Codec& out) {
    return read_enum(r, n, out, CODEC_WORDS);
}
Step read_encoder(Reader& r, const toml::node& n, Encoder& out) {
    return read_enum(r, n, out, ENCODER_WORDS);
}
Step read_tracks(Reader& r, const toml::node& n, Tracks& out) {
    return read_enum(r, n, out, TRACKS_WORDS);
}

// Only the types are enforced here: `fps = 1000` reads without error and is lowered to 240 by
// validate_config.
const Section<Video, 8> VIDEO{
    "struct Video",
    {BRENVIK_FIELD(Video, monitor, read_monitor), BRENVIK_FIELD(Video, width, read_u32),
     BRENVIK_FIELD(Video, height, read_u32), BRENVIK_FIELD(Video, fps, read_u32),
     BRENVIK_FIELD(Video, codec, read_codec), BRENVIK_FIELD(Video, encoder, read_encoder),
     BRENVIK_FIELD(Video, bitrate_mbit, read_u32), BRENVIK_FIELD(Video, cursor, read_bool)}};

const Section<Audio, 7> AUDIO{
    "struct Audio",
    {BRENVIK_FIELD(Audio, system, read_bool), BRENVIK_FIELD(Audio, mic, read_bool),
     BRENVIK_FIELD(Audio, mic_device, read_text), BRENVIK_FIELD(Audio, tracks, read_tracks),
     BRENVIK_FIELD(Audio, mic_gain_db, read_f32),
     BRENVIK_FIELD(Audio, mic_noise_reduction, read_noise_reduction),
     BRENVIK_FIELD(Audio, bitrate_kbit, read_u32)}};

const Section<Notify, 4> NOTIFY{
    "struct Notify",
    {BRENVIK_FIELD(Notify, sound, read_bool), BRENVIK_FIELD(Notify, toast, read_bool),
     BRENVIK_FIELD(Notify, volume, read_u32),
     Field<Notify>{"sound_file", [](Reader& r, const toml::node& n, Notify&) {
                       // The value may be of any kind and is dropped; only a float beyond the
                       // double range somewhere inside it, as in `sound_file = [1e400]`, makes the
                       // reading fail.
                       return r.check_nested_overflow(n);
                   }}}};

#undef BRENVIK_FIELD

// The lambda can name the section without capturing it because the sections are constants at
// namespace scope; a local one would not compile here.
#define BRENVIK_SECTION(key, layout)                                      \
    Field<Config> {                                                       \
#key, [](Reader & r, const toml::node& n,                         \
                 Config& c) { return read_section(r, n, layout, c.key); } \
    }

// The "expected" text is empty because parse_config passes the root to read_table directly, and
// only read_section uses that text.
const Section<Config, 7> ROOT{"",
                              {BRENVIK_SECTION(general, GENERAL), BRENVIK_SECTION(hotkeys, HOTKEYS),
                               BRENVIK_SECTION(output, OUTPUT), BRENVIK_SECTION(backlog, BACKLOG),
                               BRENVIK_SECTION(video, VIDEO), BRENVIK_SECTION(audio, AUDIO),
                               BRENVIK_SECTION(notify, NOTIFY)}};

#undef BRENVIK_SECTION

// visit passes the value in its concrete type, so the stream operator of toml++ for dates, times
// or date-times writes the text.
std::string datetime_text(const toml::node& n) {
    std::ostringstream out;
    n.visit([&](const auto& v) { out << v; });
    return out.str();
}

// Copies the node and everything below it, so the result does not depend on the parsed document
// any longer.
TomlValue to_value(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::string:
            return {n.as_string()->get()};
        case toml::node_type::integer:
            return {n.as_integer()->get()};
        case toml::node_type::floating_point:
            // An overflowed literal would come out as 0.0 here, so parse_config_table refuses such
            // a document before converting it.
            return {n.as_floating_point()->get()};
        case toml::node_type::boolean:
            return {n.as_boolean()->get()};
        case toml::node_type::array: {
            TomlArray array;
            for (const auto& element : *n.as_array()) array.push_back(to_value(element));
            return {std::move(array)};
        }
        case toml::node_type::table: {
            TomlTable table;
            for (const auto& [key, value] : *n.as_table())
                table.emplace(std::string(key.str()), to_value(value));
            return {std::move(table)};
        }
        default:
            return {TomlDateTime{datetime_text(n)}};
    }
}

}  // namespace

// The Config starts with its defaults and is returned only when the whole text was read; after an
// error the caller gets no partly filled one. An overflowed float under an unknown key is reported
// as an unknown field, because its value is never read.
Expected<Config, ConfigReadError> parse_config(std::string_view text) {
    auto doc = parse_document(text);
    if (!doc) return std::unexpected(std::move(doc).error());
    Reader reader(*doc);
    Config config;
    if (auto step = read_table(reader, doc->root, ROOT, config); !step)
        return std::unexpected(std::move(step).error());
    return config;
}

Expected<TomlTable, ConfigReadError> parse_config_table(std::string_view text) {
    auto doc = parse_document(text);
    if (!doc) return std::unexpected(std::move(doc).error());
    // No key is read by name here, so an overflowed float anywhere is an error. The map is ordered
    // by position, so the earliest in the text is reported, with an empty path.
    if (!doc->overflowed.empty()) {
        const auto& [at, value] = *doc->overflowed.begin();
        return std::unexpected(
            ConfigReadError{"floating-point number overflowed", at.line, at.column, {}});
    }
    return std::get<TomlTable>(to_value(doc->root).value);
}

}  // namespace brenvik
