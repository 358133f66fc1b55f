/*
 * Drives StreamFailureWatch::newly_failed through table rows of command steps. Each step passes a
 * command name and either a status holding an optional stream error or a null pointer for a
 * command that failed. The rows expect true once per failed start: later polls repeating the same
 * error stay quiet, a new start_stream failing again is told again, and a failure first seen by a
 * status poll is told too.
 */
#include "stream_failure_watch.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// One command as the server ended it: its name, and the stream's failure in
// its status; a command that failed has no status.
struct Step {
    std::string command;
    bool answered = true;
    std::optional<std::string> stream_error;
};

// Every failing row reports this same error text, so repeats can only be told apart by the watch's
// state, not by the text.
constexpr const char* failed = "Streaming did not start";

struct Case {
    const char* name;
    std::vector<Step> steps;
    // The expected return of newly_failed for each step, in order.
    std::vector<bool> told;
};

TEST(StreamFailureWatch, TellsEachFailedStartOnce) {
    const std::vector<Case> cases = {
        {"a start that failed at once", {{"start_stream", true, failed}}, {true}},
        {"a start that went on air",
         {{"start_stream", true, std::nullopt}, {"status", true, std::nullopt}},
         {false, false}},
        {"polls after a failed start",
         {{"start_stream", true, failed}, {"status", true, failed}, {"set_scene", true, failed}},
         {true, false, false}},
        {"a start that failed after its answer",
         {{"start_stream", true, std::nullopt},
          {"status", true, std::nullopt},
          {"status", true, failed},
          {"status", true, failed}},
         {false, false, true, false}},
        {"a second start failing the same way",
         {{"start_stream", true, failed}, {"status", true, failed}, {"start_stream", true, failed}},
         {true, false, true}},
        {"a failed command between polls",
         {{"start_stream", true, failed},
          {"status", false, std::nullopt},
          {"status", true, failed}},
         {true, false, false}},
        {"a failure first seen by a poll", {{"status", true, failed}}, {true}},
        {"a failed command that started the stream",
         {{"start_stream", false, std::nullopt}},
         {false}},
    };
    for (const Case& c : cases) {
        // A fresh watch for each row, so that no failure seen in one row hides another row's
        // failure.
        StreamFailureWatch watch;
        std::vector<bool> told;
        for (const Step& step : c.steps) {
            ObsStatus status;
            status.stream_error = step.stream_error;
            // An unanswered step passes nullptr. In the "failed command between polls" row, this
            // null neither clears the earlier failure nor counts as a new one.
            told.push_back(watch.newly_failed({step.command, step.answered ? &status : nullptr}));
        }
        EXPECT_EQ(told, c.told) << c.name;
    }
}

}  // namespace
}  // namespace veltrano
