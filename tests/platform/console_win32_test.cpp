// Standard output as a Windows player sees it: a console shows every character whatever its
// code page, and a pipe or file gets UTF-8 text with CR LF line ends.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "launcher/platform/console.h"
#include "launcher/platform/system.h"
#include "support/test_support.h"

namespace qm::os {
namespace {

// Points standard output at another handle for the lifetime of the object.
class StandardOutputRedirect {
  public:
    explicit StandardOutputRedirect(HANDLE target) : saved_(GetStdHandle(STD_OUTPUT_HANDLE)) {
        SetStdHandle(STD_OUTPUT_HANDLE, target);
    }
    ~StandardOutputRedirect() { SetStdHandle(STD_OUTPUT_HANDLE, saved_); }
    StandardOutputRedirect(const StandardOutputRedirect&) = delete;
    StandardOutputRedirect& operator=(const StandardOutputRedirect&) = delete;

  private:
    HANDLE saved_;
};

const char* const kText =
    "Gr\xC3\xBC\xC3\x9F"
    "e \xE2\x9C\x93 \xCE\xA9\xCE\xB1\nzwei\n";

TEST(ConsoleTest, AFileGetsUtf8WithWindowsLineEnds) {
    test::TempDir dir;
    const std::string path = dir.file("out.txt");
    const std::wstring widePath(path.begin(), path.end());
    const HANDLE file = CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    {
        StandardOutputRedirect redirect(file);
        EXPECT_FALSE(standardOutputIsTerminal());
        EXPECT_TRUE(writeStandardStream(StandardStream::Output, kText));
    }
    CloseHandle(file);
    EXPECT_EQ(test::readText(path),
              "Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x9C\x93 \xCE\xA9\xCE\xB1\r\nzwei\r\n");
}

TEST(ConsoleTest, AConsoleGetsEveryCharacter) {
    // A console of this process's own, when the test runs without one.
    const bool allocated = AllocConsole() != 0;
    const HANDLE screen =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (screen == INVALID_HANDLE_VALUE) {
        if (allocated) {
            FreeConsole();
        }
        // Wine gives a program a console only on a terminal; the run of these cases under a
        // pseudo-terminal (tests/CMakeLists.txt) says so and must not skip.
        ASSERT_FALSE(environmentVariable("QM_TEST_CONSOLE").has_value()) << "no console";
        GTEST_SKIP() << "no console available";
    }
    // In the ANSI code page a console would show these bytes as other characters.
    SetConsoleOutputCP(437);
    {
        StandardOutputRedirect redirect(screen);
        EXPECT_TRUE(standardOutputIsTerminal());
        EXPECT_TRUE(writeStandardStream(StandardStream::Output, kText));
    }
    const std::wstring expected = L"Gr\u00FC\u00DFe \u2713 \u03A9\u03B1";
    std::wstring shown(expected.size(), L'\0');
    DWORD read = 0;
    EXPECT_TRUE(ReadConsoleOutputCharacterW(screen, shown.data(), static_cast<DWORD>(shown.size()),
                                            COORD{0, 0}, &read));
    shown.resize(read);
    EXPECT_EQ(shown, expected);
    CloseHandle(screen);
    if (allocated) {
        FreeConsole();
    }
}

}  // namespace
}  // namespace qm::os
