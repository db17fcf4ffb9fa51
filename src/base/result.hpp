#pragma once

// Operations return Result<T>: a value, or an Error whose text is the sentence the
// user (or the failure column of the library) sees, unchanged.

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace vesk::base {

struct Error {
    std::string message;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T = void>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string text) {
    return tl::unexpected<Error>(Error(std::move(text)));
}

inline tl::unexpected<Error> fail(Error error) {
    return tl::unexpected<Error>(std::move(error));
}

}  // namespace vesk::base

#define VESK_CONCAT_IMPL_(a, b) a##b
#define VESK_CONCAT_(a, b) VESK_CONCAT_IMPL_(a, b)

// Returns the error of a Result<...> expression from the enclosing function.
#define VESK_TRY(expr)                                                    \
    do {                                                                  \
        auto&& vesk_try_result_ = (expr);                                 \
        if (!vesk_try_result_)                                            \
            return ::tl::unexpected(std::move(vesk_try_result_).error()); \
    } while (0)

// VESK_TRY_ASSIGN(auto x, expr): declares x from the value or returns the error.
#define VESK_TRY_ASSIGN(decl, expr) VESK_TRY_ASSIGN_(VESK_CONCAT_(vesk_try_, __LINE__), decl, expr)
#define VESK_TRY_ASSIGN_(tmp, decl, expr)                \
    auto tmp = (expr);                                   \
    if (!tmp)                                            \
        return ::tl::unexpected(std::move(tmp).error()); \
    decl = std::move(*tmp)
