/*
 * Builds Error values by copying or taking an error and setting one field, so the error given
 * never changes. wrap instead nests this error's sentence and causes under a new sentence, and
 * text() flattens the sentence and its causes into one line.
 */
#include "error.h"

Error Error::signed_out() {
    Error e("this computer was signed out");
    e.kind_ = Kind::SignedOut;
    return e;
}

Error Error::refused(Error error) {
    error.kind_ = Kind::Refused;
    return error;
}

Error Error::unanswered(Error error) {
    error.unanswered_ = true;
    return error;
}

Error Error::answered(int status, std::optional<std::chrono::seconds> retry_after) const {
    Error e = *this;
    e.status_ = status;
    e.retry_after_ = retry_after;
    return e;
}

std::string Error::text() const {
    std::string out = message_;
    for (const auto& c : causes_) {
        out += ": ";
        out += c;
    }
    // For example, a sentence "a" with causes "b" and "c" reads "a: b: c".
    return out;
}

Error Error::with_cause(std::string cause) const {
    Error e = *this;
    e.causes_.push_back(std::move(cause));
    return e;
}

Error Error::wrap(std::string outer) const {
    std::vector<std::string> chain;
    chain.reserve(causes_.size() + 1);
    chain.push_back(message_);
    chain.insert(chain.end(), causes_.begin(), causes_.end());
    // The new error starts Generic, with status 0, no retry_after and not unanswered: none of
    // these is carried over from this error.
    return Error(std::move(outer), std::move(chain));
}
