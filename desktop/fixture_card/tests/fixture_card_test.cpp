/*
 * Table-driven tests for the fixture-card export path. They cover PDF validation (header, trailer
 * and size), the order of the window check against the byte check, default-name cleaning, the
 * extension test, and `write_fixture_card`. The `write_fixture_card` tests use a fixture that
 * gives each test a fresh temporary folder and a save dialog that records the options it was shown
 * in `shown_` and returns a fixed choice. Failing replace steps are injected through a callback
 * that takes a `platform::ReplaceStep` and returns an errno. Most tests finish by checking the
 * folder listing, which proves no temporary file was left behind.
 */
#include "fixture_card.hpp"

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "temp_folder.hpp"

namespace veltrano::fixture_card {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

// Copies each character of the view into one byte, with no terminator added.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// A PDF-shaped byte array of exactly `size` bytes (at least ten).
std::vector<std::uint8_t> pdf_of_size(std::size_t size) {
    // Filling with 'x' leaves the markers as the only meaningful bytes, so a size of ten yields
    // exactly "%PDF-%%EOF".
    std::vector<std::uint8_t> pdf(size, 'x');
    std::ranges::copy(std::string_view("%PDF-"), pdf.begin());
    std::ranges::copy(std::string_view("%%EOF"), pdf.end() - 5);
    return pdf;
}

TEST(ValidateFixturePdf, SizeAndFormBoundaries) {
    // A default-constructed `Result<void>` is the success value the rows compare against.
    const Result<void> passes;
    struct Row {
        const char* name;
        std::vector<std::uint8_t> pdf;
        Result<void> expected;
    };
    auto too_large_and_malformed = pdf_of_size(max_pdf_bytes + 1);
    // Breaking the trailer makes this row fail both the size check and the form check, so the
    // expected message shows which check runs first.
    too_large_and_malformed.back() = '\n';
    const Row rows[] = {
        {"empty", {}, Error{not_a_pdf_message}},
        {"four bytes", bytes_of("%PDF"), Error{not_a_pdf_message}},
        {"header only", bytes_of("%PDF-"), Error{not_a_pdf_message}},
        {"trailer only", bytes_of("%%EOF"), Error{not_a_pdf_message}},
        {"shortest whole PDF", bytes_of("%PDF-%%EOF"), passes},
        {"ordinary PDF", bytes_of("%PDF-1.7\n1 0 obj\n<<>>\nendobj\n%%EOF"), passes},
        {"line break after the trailer", bytes_of("%PDF-1.7\n%%EOF\n"), Error{not_a_pdf_message}},
        {"space after the trailer", bytes_of("%PDF-1.7\n%%EOF "), Error{not_a_pdf_message}},
        {"lower-case header", bytes_of("%pdf-1.7\n%%EOF"), Error{not_a_pdf_message}},
        {"leading byte before the header", bytes_of(" %PDF-1.7\n%%EOF"), Error{not_a_pdf_message}},
        {"exactly the size limit", pdf_of_size(max_pdf_bytes), passes},
        {"one byte over the limit", pdf_of_size(max_pdf_bytes + 1), Error{pdf_too_large_message}},
        {"over the limit and malformed: size is told first", too_large_and_malformed,
         Error{pdf_too_large_message}},
    };
    for (const Row& row : rows) {
        // One EXPECT serves every row, so the trace labels a failure with the row that caused it.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(validate_fixture_pdf(row.pdf), row.expected);
    }
}

TEST(CheckFixtureCardRequest, TheWindowIsCheckedBeforeTheBytes) {
    const Result<void> passes;
    struct Row {
        std::string_view window;
        std::vector<std::uint8_t> pdf;
        Result<void> expected;
    };
    // The "preview" row carries bytes that are not a PDF yet expects the window message, which
    // shows the window is checked first. The window must equal "main" exactly: a capital letter,
    // an empty string or a trailing space is refused.
    const Row rows[] = {
        {"main", bytes_of("%PDF-%%EOF"), passes},
        {"main", bytes_of("%PDF-%%EOF\n"), Error{not_a_pdf_message}},
        {"main", pdf_of_size(max_pdf_bytes + 1), Error{pdf_too_large_message}},
        {"preview", bytes_of("not a pdf"), Error{not_main_window_message}},
        {"Main", bytes_of("%PDF-%%EOF"), Error{not_main_window_message}},
        {"", bytes_of("%PDF-%%EOF"), Error{not_main_window_message}},
        {"main ", bytes_of("%PDF-%%EOF"), Error{not_main_window_message}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.window));
        EXPECT_EQ(check_fixture_card_request(row.window, row.pdf), row.expected);
    }
}

TEST(DefaultCardName, DropsUnsafeCharactersCapsAndFallsBack) {
    // With a 180-character cap, the first 180 characters are 196 'a's and no ".pdf", so this row
    // falls back.
    const std::string long_ascii = std::string(196, 'a') + ".pdf";  // 200 characters
    const std::string at_cap = std::string(176, 'b') + ".pdf";      // 180 characters
    // 176 two-byte characters then ".pdf": 180 characters but 356 bytes.
    std::string wide;
    // "é" is two bytes in UTF-8, so this row keeps 180 characters in 356 bytes, which shows the
    // cap counts characters.
    for (int i = 0; i < 176; ++i)
        wide += "é";
    wide += ".PDF";
    // 180 characters once the dropped ones are gone: the cap counts what remains.
    const std::string dropped_then_cap = std::string(50, '?') + at_cap;
    struct Row {
        std::string suggested;
        std::string expected;
    };
    // The rows imply the name is cleaned, cut to its first 180 characters, and then must end in
    // ".pdf" in any case. For example, 177 'c's plus ".pdf" cuts to 177 'c's plus ".pd" and falls
    // back, while `at_cap` plus "x.pdf" cuts to `at_cap` and passes. The last literal is split so
    // that the hex escape \xA4 cannot absorb the following 'd' and 'f' as hex digits.
    const Row rows[] = {
        {"Spring League - Round 3.pdf", "Spring League - Round 3.pdf"},
        {"Round 1/2: final\n.pdf", "Round 12 final.pdf"},
        {"a<b>c:d\"e/f\\g|h?i*j.pdf", "abcdefghij.pdf"},
        {"tab\there\r.pdf", "tabhere.pdf"},
        {std::string("nul\0byte.pdf", 12), "nulbyte.pdf"},
        {"del\x7F.pdf", "del.pdf"},
        {"c1\xC2\x80\xC2\x9F.pdf", "c1.pdf"},
        {"kept\xC2\xA0nbsp.pdf", "kept\xC2\xA0nbsp.pdf"},  // U+00A0 is no control character
        {"Runde für Spieler.pdf", "Runde für Spieler.pdf"},
        {"Tournament.PDF", "Tournament.PDF"},
        {"Tournament.Pdf", "Tournament.Pdf"},
        {"Tournament", std::string(fallback_card_name)},
        {"Tournament.pdf.txt", std::string(fallback_card_name)},
        {"Tournament pdf", std::string(fallback_card_name)},
        {"", std::string(fallback_card_name)},
        {"<>:\"/\\|?*\n", std::string(fallback_card_name)},
        {".pdf", ".pdf"},
        {long_ascii, std::string(fallback_card_name)},
        {at_cap, at_cap},
        {at_cap + "x.pdf", at_cap},  // the kept part decides, not the whole name
        {std::string(177, 'c') + ".pdf", std::string(fallback_card_name)},
        {wide, wide},
        {dropped_then_cap, at_cap},
        {"card.p\xC3\xA4"
         "df",
         std::string(fallback_card_name)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.suggested);
        EXPECT_EQ(default_card_name(row.suggested), row.expected);
    }
}

// Unlike `default_card_name`, which keeps ".pdf", a bare ".pdf" file name has no extension here. A
// trailing slash, or a ".pdf" only on a parent folder, also fails.
TEST(HasPdfExtension, ExtensionAfterTheLastDotInAnyCase) {
    struct Row {
        const char* path;
        bool expected;
    };
    const Row rows[] = {
        {"/home/u/card.pdf", true},      {"/home/u/card.PDF", true},
        {"/home/u/card.pDf", true},      {"/home/u/a.b.pdf", true},
        {"/home/u/..pdf", true},         {"/home/u/card", false},
        {"/home/u/card.", false},        {"/home/u/.pdf", false},
        {"/home/u/card.pdf.txt", false}, {"/home/u/card.pdfx", false},
        {"/home/u/card pdf", false},     {"/home/u/card.pdf/", false},
        {"/home/u.pdf/card", false},     {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(has_pdf_extension(row.path), row.expected);
    }
}

// ".veltrano-card-{}.tmp" with a lower-case hyphenated UUID version 4.
bool is_temporary_name(std::string_view name) {
    // The expected length is 15 + 36 + 4 = 55 characters.
    constexpr std::string_view prefix = ".veltrano-card-";
    constexpr std::string_view suffix = ".tmp";
    if (name.size() != prefix.size() + 36 + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return false;
    }
    const std::string_view uuid = name.substr(prefix.size(), 36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // These are the hyphen positions of the 8-4-4-4-12 UUID layout. Every other position must
        // be a lower-case hex digit.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = uuid[i];
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    // Position 14 is the UUID version digit and position 19 the variant digit, which must be one
    // of 8, 9, a or b for the RFC 4122 variant.
    return uuid[14] == '4' && std::string_view("89ab").contains(uuid[19]);
}

// A fresh folder per test and a dialog that answers what the test says.
class WriteFixtureCardTest : public ::testing::Test {
  protected:
    // The returned dialog captures `this`, so it records into this fixture's `shown_` each time it
    // is called.
    SaveDialog answering(const SaveChoice& choice) {
        return [this, choice](const SaveDialogOptions& options) {
            shown_.push_back(options);
            return choice;
        };
    }
    std::set<std::string> entries() const { return folder_.entries(); }

    // `folder_` is declared before `dir_`, so the folder already exists when `dir_` is initialised
    // from it.
    test_support::TempFolder folder_{"veltrano-card"};
    fs::path dir_ = folder_.path();
    std::vector<SaveDialogOptions> shown_;
};

TEST_F(WriteFixtureCardTest, TheDialogIsAskedWithTheTitleFilterAndDefaultName) {
    const auto result =
        write_fixture_card(answering(DialogCancelled{}), "Round 1/2.pdf", bytes_of("%PDF-%%EOF"));
    ASSERT_TRUE(result.has_value());
    // Cancelling is a success holding false, not an error.
    EXPECT_FALSE(*result);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].title, "Export fixture card");
    EXPECT_EQ(shown_[0].filter_name, "PDF document");
    EXPECT_EQ(shown_[0].filter_extension, "pdf");
    // The slash is dropped from "Round 1/2.pdf", giving "Round 12.pdf".
    EXPECT_EQ(shown_[0].default_name, "Round 12.pdf");
    EXPECT_TRUE(entries().empty());
}

TEST_F(WriteFixtureCardTest, SavesTheExactBytesUnderAnyCaseOfPdf) {
    const auto pdf = bytes_of("%PDF-1.7\n\x00\xFF binary \x80 body\n%%EOF");
    // The dialog's chosen name is used as given, so each case variant becomes its own file.
    for (const char* name : {"card.pdf", "Card.PDF", "mixed.pDf"}) {
        SCOPED_TRACE(name);
        const fs::path target = dir_ / name;
        const auto result = write_fixture_card(answering(target), "card.pdf", pdf);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_TRUE(*result);
        EXPECT_EQ(bytes_of(read_text(target)), pdf);
    }
    EXPECT_EQ(entries(), (std::set<std::string>{"card.pdf", "Card.PDF", "mixed.pDf"}));
}

TEST_F(WriteFixtureCardTest, ReplacesAnExistingTargetWhole) {
    // The old file is 4096 bytes and the new PDF is far shorter, so an exact match proves no tail
    // of the old bytes survives.
    const fs::path target = dir_ / "card.pdf";
    write_text(target, std::string(4096, 'o'));
    const auto pdf = bytes_of("%PDF-short%%EOF");
    // An empty suggested name is fine because the dialog's answer alone decides the target.
    ASSERT_EQ(write_fixture_card(answering(target), "", pdf), true);
    EXPECT_EQ(bytes_of(read_text(target)), pdf);
    EXPECT_EQ(entries(), std::set<std::string>{"card.pdf"});
}

TEST_F(WriteFixtureCardTest, RefusedChoicesWriteNothing) {
    write_text(dir_ / "card", "old");
    struct Row {
        SaveChoice choice;
        std::string_view message;
    };
    // The last row names a folder that does not exist, so it passes the extension check but fails
    // when saving.
    const Row rows[] = {
        {NonLocalChoice{}, not_local_pdf_message},
        {DialogFailed{}, save_dialog_failed_message},
        {dir_ / "card", no_pdf_extension_message},
        {dir_ / "card.", no_pdf_extension_message},
        {dir_ / ".pdf", no_pdf_extension_message},
        {dir_ / "card.pdf.txt", no_pdf_extension_message},
        {dir_ / "missing" / "card.pdf", pdf_save_failed_message},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        const auto result =
            write_fixture_card(answering(row.choice), "card.pdf", bytes_of("%PDF-%%EOF"));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), row.message);
        EXPECT_EQ(entries(), std::set<std::string>{"card"});
        // The unrelated "card" file must stay untouched after every refused choice.
        EXPECT_EQ(read_text(dir_ / "card"), "old");
    }
}

TEST_F(WriteFixtureCardTest, ATargetThatIsANonEmptyFolderIsNotReplaced) {
    const fs::path target = dir_ / "card.pdf";
    // A non-empty folder at the target path must make the save fail and leave its contents in
    // place.
    fs::create_directory(target);
    write_text(target / "keep.txt", "keep");
    const auto result = write_fixture_card(answering(target), "card.pdf", bytes_of("%PDF-%%EOF"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), pdf_save_failed_message);
    EXPECT_EQ(read_text(target / "keep.txt"), "keep");
    EXPECT_EQ(entries(), std::set<std::string>{"card.pdf"});
}

TEST_F(WriteFixtureCardTest, EveryFailedStepKeepsTheOldTargetAndLeavesNoTemporaryFile) {
    const fs::path target = dir_ / "card.pdf";
    // Read-only folders and full disks fail these steps for real; root ignores
    // permission bits, so the failures are injected.
    for (const auto step : {platform::ReplaceStep::create, platform::ReplaceStep::write,
                            platform::ReplaceStep::flush, platform::ReplaceStep::rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        write_text(target, "old card");
        const auto result =
            write_fixture_card(answering(target), "card.pdf", bytes_of("%PDF-new%%EOF"),
                               [&](platform::ReplaceStep at) { return at == step ? EACCES : 0; });
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), pdf_save_failed_message);
        EXPECT_EQ(read_text(target), "old card");
        EXPECT_EQ(entries(), std::set<std::string>{"card.pdf"});
    }
}

TEST_F(WriteFixtureCardTest, TheTemporaryFileIsANewUuidNameBesideTheTarget) {
    const fs::path target = dir_ / "card.pdf";
    std::vector<std::set<std::string>> seen;
    // This snapshot is taken at the rename step, when the temporary file sits beside the target.
    const auto watch = [&](platform::ReplaceStep step) {
        if (step == platform::ReplaceStep::rename)
            seen.push_back(entries());
        return 0;
    };
    // Two saves must produce two different temporary names, so the UUID is drawn fresh on each
    // call.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(write_fixture_card(answering(target), "", bytes_of("%PDF-%%EOF"), watch), true);
    ASSERT_EQ(seen.size(), 2u);
    std::set<std::string> names;
    for (const auto& listing : seen) {
        for (const auto& name : listing) {
            // On the second save the target already exists, so it is skipped while collecting
            // names.
            if (name == "card.pdf")
                continue;
            EXPECT_TRUE(is_temporary_name(name)) << name;
            names.insert(name);
        }
    }
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(entries(), std::set<std::string>{"card.pdf"});
}

TEST_F(WriteFixtureCardTest, AReadOnlyFolderAnswersTheSaveMessage) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root: a read-only folder is still writable";
    const fs::path target = dir_ / "card.pdf";
    write_text(target, "old");
    // Owner read and execute without write stops any new entry from being created in the folder.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    const auto result = write_fixture_card(answering(target), "card.pdf", bytes_of("%PDF-%%EOF"));
    // Permissions are restored before the assertions, because a failing ASSERT returns early and
    // the folder must still be removable afterwards.
    fs::permissions(dir_, fs::perms::owner_all);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), pdf_save_failed_message);
    EXPECT_EQ(read_text(target), "old");
    EXPECT_EQ(entries(), std::set<std::string>{"card.pdf"});
}

}  // namespace
}  // namespace veltrano::fixture_card
