// Builds one flat JSON object on a single line: {"event":"frame","type":11,...}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel::receiver {

class JsonLine {
  public:
    explicit JsonLine(std::string_view event);

    JsonLine& Add(std::string_view key, std::string_view value);
    JsonLine& Add(std::string_view key, const char* value) {
        return Add(key, std::string_view(value));
    }
    JsonLine& Add(std::string_view key, const std::string& value) {
        return Add(key, std::string_view(value));
    }
    JsonLine& Add(std::string_view key, std::int64_t value);
    JsonLine& Add(std::string_view key, std::uint64_t value);
    JsonLine& Add(std::string_view key, int value) { return Add(key, std::int64_t{value}); }
    JsonLine& Add(std::string_view key, unsigned value) { return Add(key, std::uint64_t{value}); }
    JsonLine& Add(std::string_view key, double value);
    JsonLine& Add(std::string_view key, bool value);

    // The object with its closing brace, no newline.
    std::string Text() const { return text_ + "}"; }

  private:
    void Key(std::string_view key);
    std::string text_;
};

// The JSON string literal for text (quotes included); bytes that are not valid
// UTF-8 are written as \u00XX so every line stays valid JSON.
std::string JsonQuote(std::string_view text);

}  // namespace nimbrel::receiver
