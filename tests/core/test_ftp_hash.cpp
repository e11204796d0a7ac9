// What an FTP server says about the hashes it computes: FEAT's lines and the replies of
// HASH and the X commands, including the malformed ones that must not pass as a digest.

#include "core/remote/ftp/ftp_hash.h"

#include <gtest/gtest.h>

using namespace qvl::ftp;

namespace {
// Lower case and of the exact lengths the parsers demand: 64 hex digits are the 32 bytes of a
// SHA-256, 40 are the 20 bytes of a SHA-1.
const std::string sha256_hex(64, 'a');
const std::string sha1_hex(40, 'b');
} // namespace

TEST(FtpHashTest, FeatLinesGiveTheStrongestOffer)
{
    struct Case {
        std::vector<std::string> lines;
        // nullopt: none of the lines offers a usable algorithm, and hash_command is then not
        // compared.
        std::optional<HashAlgorithm> algorithm;
        bool hash_command;
    };
    // Strength decides first, so XSHA256 beats HASH SHA-1. Only at equal strength does HASH win
    // over the X command, whichever line came first. The star, a server's mark for its current
    // selection, does not count: SHA-1* loses to SHA-256.
    const Case cases[] = {
        {{" HASH SHA-1*;SHA-256;MD5"}, HashAlgorithm::sha256, true},
        {{" hash md5*;crc32"}, HashAlgorithm::md5, true},
        {{" XSHA1", " XMD5"}, HashAlgorithm::sha1, false},
        {{" XSHA256", " HASH SHA-256*"}, HashAlgorithm::sha256, true},
        {{" HASH SHA-1", " XSHA256"}, HashAlgorithm::sha256, false},
        {{" MLST type*;size*;", " HASH CRC32*", " XCRC"}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        ServerHashes hashes;
        for (const std::string& line : c.lines)
            hashes.add_feature_line(line);
        const auto choice = hashes.strongest();
        SCOPED_TRACE(c.lines.front());
        // A mismatch ends the whole test here, before either optional is dereferenced.
        ASSERT_EQ(choice.has_value(), c.algorithm.has_value());
        if (choice) {
            EXPECT_EQ(choice->algorithm, *c.algorithm);
            EXPECT_EQ(choice->hash_command, c.hash_command);
        }
    }
}

TEST(FtpHashTest, HashRepliesGiveTheDigestAndItsRange)
{
    // The file name with its space and the CR LF must not end up in the digest.
    const auto whole = parse_hash_reply("213 SHA-256 0-1048576 " + std::string(64, 'A') + " my file.bin\r\n");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->algorithm, HashAlgorithm::sha256);
    EXPECT_EQ(whole->hex, sha256_hex) << "hex is compared in lower case";
    // The outer parentheses keep the commas from splitting the macro's arguments.
    EXPECT_EQ(whole->range, (std::pair<std::int64_t, std::int64_t>{0, 1048576}));

    const auto sha1 = parse_hash_reply("213 sha-1 10-20 " + sha1_hex);
    ASSERT_TRUE(sha1);
    EXPECT_EQ(sha1->algorithm, HashAlgorithm::sha1);

    // The 550 reply carries a well-formed digest, so only its code can refuse it.
    const std::string bad[] = {
        "550 SHA-256 0-10 " + sha256_hex,          // a failure
        "213 SHA-256 0-10 " + sha256_hex.substr(1), // a digit short
        "213 SHA-256 0-10 " + std::string(63, 'a') + "g",
        "213 SHA-256 10-0 " + sha256_hex, // a range backwards
        "213 SHA-256 " + sha256_hex,      // no range
        "213 CRC32 0-10 deadbeef",
        "213 SHA-256 0-10 " + sha1_hex, // a digest of another length
    };
    for (const std::string& reply : bad)
        EXPECT_FALSE(parse_hash_reply(reply)) << reply;
}

TEST(FtpHashTest, XCommandRepliesGiveTheDigest)
{
    // An X reply names no algorithm, so the caller says what it asked for and the digest's length
    // is held against that: 40 digits pass as SHA-1 and fail as SHA-256.
    const auto plain = parse_x_hash_reply("213 " + sha256_hex, HashAlgorithm::sha256);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->hex, sha256_hex);
    EXPECT_FALSE(plain->range);
    EXPECT_TRUE(parse_x_hash_reply("213 " + sha1_hex + " file.txt\r\n", HashAlgorithm::sha1));
    EXPECT_FALSE(parse_x_hash_reply("213 " + sha1_hex, HashAlgorithm::sha256));
    EXPECT_FALSE(parse_x_hash_reply("500 XSHA256 not understood", HashAlgorithm::sha256));
    EXPECT_FALSE(parse_x_hash_reply("213", HashAlgorithm::sha256));
}
