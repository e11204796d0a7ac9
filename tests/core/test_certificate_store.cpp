// The store of accepted FTPS certificates as read back from a file edited by hand: only
// a whole "{host}:{port} SHA256:.." line is an entry. Anything else must never be taken
// for one, since the session trusts a found entry in place of the certificate's name.

#include "core/remote/certificate_store.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

namespace {

std::string stdout_of(const std::function<void()>& action)
{
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

// A fingerprint as the TLS check writes it: SHA256 and 32 bytes in upper-case hex.
std::string fingerprint(char digit)
{
    std::string text = "SHA256:";
    for (int i = 0; i < 32; ++i) {
        if (i > 0)
            text += ':';
        text += std::string(2, digit);
    }
    return text;
}

struct MalformedLine {
    const char* name;
    std::string line;
    std::string endpoint; // the lookup that must find nothing
};

void PrintTo(const MalformedLine& c, std::ostream* out)
{
    *out << c.name;
}

class MalformedLineTest : public testing::TestWithParam<MalformedLine> {};

TEST_P(MalformedLineTest, YieldsNoEntryAndIsReportedOnceWithItsLineNumber)
{
    const MalformedLine& c = GetParam();
    TempDir home;
    // A sound line before and after: the bad one is skipped, not the file.
    const std::string before = "ftp.example:21 " + fingerprint('A');
    const std::string after = "ftp.example:990 " + fingerprint('B');
    const auto file = home.file("known_certificates", "# accepted by hand\n\n" + before + "\n" + c.line + "\n" + after + "\n");
    const qvl::CertificateStore store(file.string());

    std::optional<std::string> found = std::string("not looked up");
    const std::string printed = stdout_of([&] { found = store.find(c.endpoint); });
    EXPECT_EQ(found, std::nullopt);
    EXPECT_TRUE(printed.starts_with("Ignoring line 4 of " + file.string() + ": ")) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;

    // The sound lines still count, and the bad one is not reported again.
    const std::string again = stdout_of([&] {
        EXPECT_EQ(store.find(c.endpoint), std::nullopt);
        EXPECT_EQ(store.find("ftp.example:21"), fingerprint('A'));
        EXPECT_EQ(store.find("ftp.example:990"), fingerprint('B'));
    });
    EXPECT_EQ(again, "");
}

INSTANTIATE_TEST_SUITE_P(
    CertificateStore, MalformedLineTest,
    testing::Values(
        MalformedLine{"empty_fingerprint", "127.0.0.1:2121 ", "127.0.0.1:2121"},
        MalformedLine{"empty_fingerprint_then_spaces", "127.0.0.1:2121   ", "127.0.0.1:2121"},
        MalformedLine{"no_fingerprint_at_all", "127.0.0.1:2121", "127.0.0.1:2121"},
        MalformedLine{"missing_port", "127.0.0.1 " + fingerprint('C'), "127.0.0.1"},
        MalformedLine{"empty_port", "127.0.0.1: " + fingerprint('C'), "127.0.0.1:"},
        MalformedLine{"port_not_a_number", "127.0.0.1:ftp " + fingerprint('C'), "127.0.0.1:ftp"},
        MalformedLine{"port_zero", "127.0.0.1:0 " + fingerprint('C'), "127.0.0.1:0"},
        MalformedLine{"port_out_of_range", "127.0.0.1:70000 " + fingerprint('C'), "127.0.0.1:70000"},
        MalformedLine{"missing_host", ":21 " + fingerprint('C'), ":21"},
        MalformedLine{"garbage", "\x01\xFF garbage", "\x01\xFF"},
        MalformedLine{"fingerprint_without_algorithm", "127.0.0.1:21 " + fingerprint('C').substr(7), "127.0.0.1:21"},
        MalformedLine{"fingerprint_of_another_algorithm", "127.0.0.1:21 SHA1:" + fingerprint('C').substr(7),
                      "127.0.0.1:21"},
        MalformedLine{"fingerprint_too_short", "127.0.0.1:21 " + fingerprint('C').substr(0, 99), "127.0.0.1:21"},
        MalformedLine{"fingerprint_too_long", "127.0.0.1:21 " + fingerprint('C') + ":CC", "127.0.0.1:21"},
        MalformedLine{"fingerprint_not_hex", "127.0.0.1:21 " + fingerprint('G'), "127.0.0.1:21"},
        MalformedLine{"fingerprint_in_lower_case", "127.0.0.1:21 " + fingerprint('c'), "127.0.0.1:21"},
        MalformedLine{"fingerprint_unreadable", "127.0.0.1:21 SHA256:(unreadable)", "127.0.0.1:21"},
        MalformedLine{"text_after_fingerprint", "127.0.0.1:21 " + fingerprint('C') + " extra", "127.0.0.1:21"},
        MalformedLine{"carriage_return", "127.0.0.1:21 " + fingerprint('C') + "\r", "127.0.0.1:21"}),
    [](const testing::TestParamInfo<MalformedLine>& info) { return info.param.name; });

TEST(CertificateStore, RememberingReplacesEveryLineOfThatEndpointAndKeepsTheRest)
{
    TempDir home;
    const auto file = home.file("known_certificates", "127.0.0.1:2121 \nhost.example:21 " + fingerprint('A') + "\ngarbage\n");
    const qvl::CertificateStore store(file.string());
    stdout_of([&] { store.remember("127.0.0.1:2121", fingerprint('D')); });

    EXPECT_EQ(store.find("127.0.0.1:2121"), fingerprint('D'));
    EXPECT_EQ(store.find("host.example:21"), fingerprint('A'));
    // The new answer takes the place of the bad line; other lines stay as written.
    EXPECT_EQ(read_file(file),
              "host.example:21 " + fingerprint('A') + "\ngarbage\n127.0.0.1:2121 " + fingerprint('D') + "\n");
}

TEST(CertificateStore, MissingFileHoldsNothingAndSaysNothing)
{
    TempDir home;
    const qvl::CertificateStore store((home / "qvl/known_certificates").string());
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(store.find("127.0.0.1:21"), std::nullopt); }), "");
    store.remember("[::1]:990", fingerprint('E'));
    EXPECT_EQ(store.find("[::1]:990"), fingerprint('E'));
}

} // namespace
