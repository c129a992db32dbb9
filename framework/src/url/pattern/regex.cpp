// PCRE2 under the Regex interface, set up to read ECMAScript syntax as closely as PCRE2 can.

#include "url/pattern/regex.hpp"

#include "url/pattern/ecmascript.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace framework::url_pattern {

struct Regex::Code {
    pcre2_code* code = nullptr;
    std::uint32_t capture_count = 0;

    ~Code() { pcre2_code_free(code); }
};

namespace {

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

struct CompileContextDeleter {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};

// Runs one match; none when there is no match (or the subject is not UTF-8).
MatchData run(const pcre2_code* code, std::string_view subject) {
    MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
    if (!data) {
        return nullptr;
    }
    const int status = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                   subject.size(), 0, 0, data.get(), nullptr);
    return status > 0 ? std::move(data) : nullptr;
}

} // namespace

Result<Regex> Regex::compile(std::string_view pattern, bool ignore_case) {
    Result<std::string> translated = ecmascript_to_pcre2(pattern);
    if (!translated) {
        return fail("invalid regular expression \"" + std::string(pattern) +
                    "\": " + translated.error());
    }
    // ECMAScript reads "[^]" as any character and "[]" as none; "$" is the end of the subject;
    // "\u" escapes are code points; "." stops at every line terminator.
    std::uint32_t options =
        PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_DOLLAR_ENDONLY;
    if (ignore_case) {
        options |= PCRE2_CASELESS;
    }
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(
        pcre2_compile_context_create(nullptr));
    if (!context) {
        return fail("out of memory compiling a regular expression");
    }
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY);
    pcre2_set_compile_extra_options(context.get(), PCRE2_EXTRA_ALT_BSUX);

    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->data()), translated->size(), options,
                      &error_code, &error_offset, context.get());
    if (!code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error_code, message, sizeof message);
        return fail("invalid regular expression \"" + std::string(pattern) +
                    "\": " + reinterpret_cast<const char*>(message));
    }
    auto compiled = std::make_shared<Code>();
    compiled->code = code;
    // Without JIT support PCRE2 interprets the expression; the result is the same.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &compiled->capture_count);
    return Regex(std::move(compiled));
}

bool Regex::test(std::string_view subject) const {
    return run(code_->code, subject) != nullptr;
}

std::optional<Regex::Captures> Regex::exec(std::string_view subject) const {
    MatchData data = run(code_->code, subject);
    if (!data) {
        return std::nullopt;
    }
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
    const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
    Captures captures;
    for (std::uint32_t group = 1; group <= code_->capture_count; ++group) {
        if (group >= pairs || offsets[2 * group] == PCRE2_UNSET) {
            captures.emplace_back();
            continue;
        }
        captures.emplace_back(std::string(
            subject.substr(offsets[2 * group], offsets[2 * group + 1] - offsets[2 * group])));
    }
    return captures;
}

} // namespace framework::url_pattern
