// Which document of a web view sent a bridge call. Each committed document gets a fresh token
// that only its own top frame is given; a call carries it, so a call is judged by the URL of the
// page that sent it even when it arrives after the view has moved on to another page. A document
// keeps the URL it was committed with: the history API can change only its path, query and
// fragment, never its origin.
#pragma once

#include "support/random_token.hpp"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace framework {

class PageDocuments {
  public:
    // A new document was committed at `url`; returns the token to hand to its top frame.
    std::string commit(const std::string& url) {
        std::string token = random_hex_token();
        documents_.emplace_back(token, url);
        // A call still on its way from an earlier page keeps that page's URL for a while.
        while (documents_.size() > KEPT)
            documents_.pop_front();
        return token;
    }

    // The URL of the document the token was given to; nothing for an unknown token.
    std::optional<std::string> url_of(const std::string& token) const {
        for (const auto& [known, url] : documents_)
            if (known == token)
                return url;
        return std::nullopt;
    }

  private:
    static constexpr std::size_t KEPT = 4;

    std::deque<std::pair<std::string, std::string>> documents_;
};

} // namespace framework
