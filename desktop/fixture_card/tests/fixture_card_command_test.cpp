// The fixture card's command as the page calls it: through the dispatcher it
// registers with, with its argument reader and window rule, and a fake save
// dialog that records what it was asked.

#include "fixture_card_command.hpp"

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expected.hpp"
#include "native_commands.hpp"
#include "temp_folder.hpp"

namespace veltrano {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;

// A dispatcher answer reduced to its ok flag and body, so table rows can be compared with ==.
struct Answer {
    bool ok = false;
    std::string body;
    bool operator==(const Answer&) const = default;
};

// Lets gtest print a mismatched Answer as "ok body" or "error body".
void PrintTo(const Answer& a, std::ostream* os) {
    *os << (a.ok ? "ok " : "error ") << a.body;
}

// Encodes each byte as a decimal JSON number, the shape the pdf argument takes; for example, "%P"
// becomes [37,80].
std::string json_array_of(std::string_view bytes) {
    std::string out = "[";
    for (const unsigned char b : bytes) {
        if (out.size() > 1)
            out += ',';
        out += std::to_string(b);
    }
    return out + "]";
}

// The filename is pasted in unescaped, so names used here must not contain quotes or backslashes.
std::string save_arguments(std::string_view filename, std::string_view pdf) {
    return R"({"filename":")" + std::string(filename) + R"(","pdf":)" + json_array_of(pdf) + "}";
}

class FixtureCardCommand : public ::testing::Test {
  protected:
    // The runner executes work immediately on the calling thread, so each answer exists by the
    // time invoke_handler returns.
    FixtureCardCommand() : dispatcher_([](const std::function<void()>& work) { work(); }) {
        register_fixture_card_commands(dispatcher_,
                                       [this](const fixture_card::SaveDialogOptions& options) {
                                           save_shown_.push_back(options.default_name);
                                           if (save_throws_)
                                               throw std::runtime_error("the dialog went away");
                                           return save_choice_;
                                       });
    }

    Answer call(std::string_view name, std::string arguments, std::string window = "main") {
        std::optional<Answer> answer;
        const bool taken = dispatcher_.invoke_handler(name, std::move(arguments),
                                                      CallingWindow{std::move(window), "/fixtures"},
                                                      [&](const NativeAnswer& a) {
                                                          answer = Answer{a.ok, a.body};
                                                      });
        // taken shows the command was registered, and answer shows a reply came back during the
        // call.
        EXPECT_TRUE(taken) << name;
        EXPECT_TRUE(answer.has_value()) << name;
        return answer.value_or(Answer{});
    }

    // folder_ is declared before dir_ because dir_ is initialised from it in declaration order.
    test_support::TempFolder folder_{"veltrano-card"};
    fs::path dir_ = folder_.path();
    Dispatcher dispatcher_;
    std::vector<std::string> save_shown_;
    fixture_card::SaveChoice save_choice_ = fixture_card::DialogCancelled{};
    bool save_throws_ = false;
};

TEST_F(FixtureCardCommand, RefusedSavesNeverShowTheDialog) {
    const std::string pdf = "%PDF-1.7 card %%EOF";
    struct Row {
        std::string arguments;
        std::string window;
        Answer expected;
    };
    // The rows cover a non-main window, a byte after "%%EOF", an empty PDF, the out-of-range byte
    // 256, and a string instead of a byte array.
    const Row rows[] = {
        {save_arguments("a.pdf", pdf),
         "preview",
         {false, R"("Export the fixture card from the desktop window.")"}},
        {save_arguments("a.pdf", pdf + "\n"),
         "main",
         {false, R"("The fixture PDF could not be generated. Try exporting again.")"}},
        {save_arguments("a.pdf", ""),
         "main",
         {false, R"("The fixture PDF could not be generated. Try exporting again.")"}},
        {R"({"filename":"a.pdf","pdf":[37,80,68,70,45,256]})",
         "main",
         {false,
          R"("Command save_fixture_card_pdf needs the argument pdf as an array of integers from 0 to 255.")"}},
        {R"({"filename":"a.pdf","pdf":"JVBERi0tJSVFT0Y="})",
         "main",
         {false,
          R"("Command save_fixture_card_pdf needs the argument pdf as an array of integers from 0 to 255.")"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments);
        EXPECT_EQ(call("save_fixture_card_pdf", row.arguments, row.window), row.expected);
    }
    // No row passed the checks, so the fake dialog was never called.
    EXPECT_TRUE(save_shown_.empty());
}

TEST_F(FixtureCardCommand, SaveAnswersTrueFalseOrTheMessage) {
    using namespace std::string_literals;
    // The NUL, 0xFF and 0x80 bytes show the contents pass through untouched. The s suffix keeps
    // the embedded NUL in the string.
    const std::string pdf = "%PDF-1.7\n\0\xFF\x80 body\n%%EOF"s;
    const fs::path target = dir_ / "Round 12.pdf";

    save_choice_ = fixture_card::DialogCancelled{};
    // The slash is dropped from "Round 1/2.pdf", so the dialog is offered "Round 12.pdf".
    EXPECT_EQ(call("save_fixture_card_pdf", save_arguments("Round 1/2.pdf", pdf)),
              (Answer{true, "false"}));
    EXPECT_EQ(save_shown_, std::vector<std::string>{"Round 12.pdf"});

    save_choice_ = target;
    EXPECT_EQ(call("save_fixture_card_pdf", save_arguments("Round 1/2.pdf", pdf)),
              (Answer{true, "true"}));
    EXPECT_EQ(read_text(target), pdf);

    // This path lacks .pdf, so it is refused after the dialog and nothing is written.
    save_choice_ = dir_ / "Round 12";
    EXPECT_EQ(call("save_fixture_card_pdf", save_arguments("x.pdf", pdf)),
              (Answer{false, R"("Choose a filename ending in .pdf.")"}));
    save_choice_ = fixture_card::NonLocalChoice{};
    EXPECT_EQ(call("save_fixture_card_pdf", save_arguments("x.pdf", pdf)),
              (Answer{false, R"("Choose a local PDF file.")"}));
    save_choice_ = fixture_card::DialogFailed{};
    EXPECT_EQ(call("save_fixture_card_pdf", save_arguments("x.pdf", pdf)),
              (Answer{false, R"("Could not open the PDF save dialog.")"}));
    save_throws_ = true;
    EXPECT_EQ(call("save_fixture_card_pdf", save_arguments("x.pdf", pdf)),
              (Answer{false, R"("Could not open the PDF save dialog.")"}));

    // Only the saved card is there: no temporary file, nothing else written.
    EXPECT_EQ(folder_.entries(), std::set<std::string>{"Round 12.pdf"});
    // The failed calls after the first save left its contents unchanged.
    EXPECT_EQ(read_text(target), pdf);
}

TEST_F(FixtureCardCommand, TheSizeLimitHoldsAtItsEdge) {
    const std::size_t limit = fixture_card::max_pdf_bytes;
    // Builds exactly size bytes of a varied pattern, with the PDF header and trailer overwriting
    // both ends.
    const auto card = [](std::size_t size) {
        std::string pdf(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            pdf[i] = static_cast<char>((i * 31 + 7) & 255);
        pdf.replace(0, 5, "%PDF-");
        pdf.replace(size - 5, 5, "%%EOF");
        return pdf;
    };
    const fs::path target = dir_ / "Card.pdf";
    save_choice_ = target;
    const std::string full = card(limit);
    // A PDF of exactly max_pdf_bytes is accepted and written whole.
    EXPECT_EQ(call("save_fixture_card_pdf", save_arguments("Card.pdf", full)),
              (Answer{true, "true"}));
    EXPECT_TRUE(read_text(target) == full);
    // One byte over the limit is refused before the dialog.
    EXPECT_EQ(
        call("save_fixture_card_pdf", save_arguments("Card.pdf", card(limit + 1))),
        (Answer{false, R"("The fixture PDF is too large to save. Please try exporting again.")"}));
    // Only the accepted call reached the dialog.
    EXPECT_EQ(save_shown_.size(), 1u);
}

}  // namespace
}  // namespace veltrano
