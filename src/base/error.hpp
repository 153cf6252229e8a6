#pragma once
// The chained error value every fallible operation returns, and the result type built on it.

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace brenvik {

class Error {
  public:
    explicit Error(std::string message) : message_(std::move(message)) {}

    // Wraps this error as the cause of a new outer message.
    [[nodiscard]] Error context(std::string outer) &&;

    const std::string& message() const { return message_; }
    // Outermost first.
    const std::vector<std::string>& causes() const { return causes_; }

    // The "{:#}" form: message and causes joined by ": ".
    std::string chain() const;
    // The message, then a blank line, "Caused by:" and one line per cause.
    std::string multiline() const;

    bool operator==(const Error&) const = default;

  private:
    std::string message_;
    std::vector<std::string> causes_;
};

// std::expected that cannot be dropped: a call whose outcome is ignored does not compile (under
// -Werror). Every fallible function returns one, mostly as `Result`.
template <class T, class E>
class [[nodiscard]] Expected : public std::expected<T, E> {
  public:
    using std::expected<T, E>::expected;
    Expected(std::expected<T, E> other) : std::expected<T, E>(std::move(other)) {}
};

template <class T = void>
using Result = Expected<T, Error>;

inline std::unexpected<Error> make_error(std::string message) {
    return std::unexpected(Error(std::move(message)));
}

template <class... Args>
std::unexpected<Error> make_error(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}

// A system error in the program's form "{message} (os error {code})".
std::string os_error_text(const std::error_code& code);

// Adds an outer message to a failed result; a success passes through.
template <class T>
Result<T> with_context(Result<T>&& result, std::string outer) {
    if (result) return std::move(result);
    return std::unexpected(std::move(result).error().context(std::move(outer)));
}

}  // namespace brenvik

// Evaluates a Result; on failure returns its error from the enclosing function, else yields the
// value. A GNU statement expression: GCC and Clang both take it.
#define BRENVIK_TRY(...)                                                                          \
    ({                                                                                            \
        auto brenvik_try_result_ = (__VA_ARGS__);                                                 \
        if (!brenvik_try_result_) return std::unexpected(std::move(brenvik_try_result_).error()); \
        std::move(brenvik_try_result_).value();                                                   \
    })

// "{}" shows the message alone, "{:#}" the whole chain.
template <>
struct fmt::formatter<brenvik::Error> {
    bool alternate = false;
    constexpr auto parse(format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '#') {
            alternate = true;
            ++it;
        }
        return it;
    }
    template <class Ctx>
    auto format(const brenvik::Error& e, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "{}", alternate ? e.chain() : e.message());
    }
};
