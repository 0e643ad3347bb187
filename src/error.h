#pragma once
// Errors are values: a plain sentence plus a chain of causes. Only the
// signed-out error and a refusal are meant to be told apart, by their kind;
// one the engine answered also carries the answer's status, and one of a
// request whose answer never came whole says so.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class Error {
public:
    enum class Kind { Generic, SignedOut, Refused };

    Error() = default;
    explicit Error(std::string message, std::vector<std::string> causes = {})
        : message_(std::move(message)), causes_(std::move(causes)) {}

    // The service no longer accepts this device (HTTP 401).
    static Error signed_out();

    // The service answered and turned the request down: the same request
    // would be turned down again (a 401 and a 5xx are no refusal).
    static Error refused(Error error);

    // The request may have gone out, and no usable answer came back (none, a
    // cut one, a success that does not read): the engine may have carried it out.
    static Error unanswered(Error error);

    Kind kind() const { return kind_; }
    bool is_unanswered() const { return unanswered_; }
    bool is_signed_out() const { return kind_ == Kind::SignedOut; }
    bool is_refused() const { return kind_ == Kind::Refused; }
    // The HTTP status of the answer that said it; 0 when no answer did.
    int status() const { return status_; }
    // How long that answer asked the client to wait before trying again.
    std::optional<std::chrono::seconds> retry_after() const { return retry_after_; }
    // This error as said by an answer with that status.
    Error answered(int status, std::optional<std::chrono::seconds> retry_after = {}) const;
    const std::string& message() const { return message_; }
    const std::vector<std::string>& causes() const { return causes_; }

    // The sentence and its causes, joined by ": ".
    std::string text() const;

    // This error with one more cause at the end of its chain.
    Error with_cause(std::string cause) const;
    // A new error whose chain is this error's sentence and causes.
    Error wrap(std::string outer) const;

    bool operator==(const Error&) const = default;

private:
    Kind kind_ = Kind::Generic;
    std::string message_;
    std::vector<std::string> causes_;
    int status_ = 0;
    std::optional<std::chrono::seconds> retry_after_;
    bool unanswered_ = false;
};

// A value or an error.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { return *error_; }
    Error&& error() && { return std::move(*error_); }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;
