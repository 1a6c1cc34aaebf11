// What the tool prints. Text mode: each result as a line on standard output
// as soon as it is known. JSON mode (--json): one object on standard output
// at the end, holding every result and, after a failure, an "error" member.
// Failures and progress always go to standard error as well.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantor_aa.hpp"

namespace cli {

class Output {
public:
    explicit Output(bool json);

    // A result: its member in JSON mode (`json_value` is JSON text) and its
    // line in text mode (none when `text_line` is empty).
    void add(std::string_view key, std::string json_value, std::string_view text_line);
    // A line of text mode only.
    void addLine(std::string_view text_line);
    // A string member whose line is the string itself.
    void addString(std::string_view key, std::string_view value) { add(key, quote(value), value); }

    // Ends a successful run (prints the JSON object).
    void finish();
    // Ends a failed run: reports the failure and returns the exit status.
    int fail(const vantor_aa::error& e);

    // Progress of a wait on standard error, and its end.
    void progress(std::string_view what, double seconds);
    void endProgress();

    // `text` as a JSON string.
    static std::string quote(std::string_view text);

private:
    bool json_;
    bool tty_;
    bool progress_shown_ = false;
    std::vector<std::pair<std::string, std::string>> members_;
};

}  // namespace cli
