/*
 * Runs load_or_create_server_key() against real files in a fresh temporary folder for each test.
 * The tests look at the file itself as well as the returned value, since a refused key file must
 * also stay unchanged.
 */
#include "lurren_embed/server_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "crypto/ed25519.h"

namespace tambrel::lurren_embed {
namespace {

class ServerKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the chosen name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/tambrel-key-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string path() const { return m_dir + "/server.key"; }
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file on return. Opening truncates, so each call replaces the former content.
    void write(const std::string& bytes) const { std::ofstream(path(), std::ios::binary) << bytes; }
    std::string read() const {
        std::ifstream in(path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::string m_dir;
};

TEST_F(ServerKeyTest, CreatedOnceThenRead) {
    auto first = load_or_create_server_key(path());
    ASSERT_TRUE(first.ok()) << first.error().text;
    EXPECT_EQ(first->size(), 64u);
    const std::string seed = read();
    ASSERT_EQ(seed.size(), 32u);
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto again = load_or_create_server_key(path());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(read(), seed);
    // Derives the key again from the bytes on disk, which ties the returned hex to the stored seed
    // and not just to the earlier call.
    const auto key = crypto::ed25519_public_key(base::as_bytes(seed));
    EXPECT_EQ(base::to_hex(*key), *first);
    // No temporary is left beside it.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(m_dir)) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(ServerKeyTest, WrongSizesFailAndAreLeftAlone) {
    struct Case {
        size_t size;
    };
    // 31 and 33 sit on either side of the valid size and 0 is an empty file. 4096 is longer than
    // the loader reads, so its message is right only if the size comes from stat.
    for (const Case c : {Case{31}, Case{0}, Case{33}, Case{4096}}) {
        const std::string bytes(c.size, 'k');
        write(bytes);
        auto loaded = load_or_create_server_key(path());
        ASSERT_FALSE(loaded.ok()) << c.size;
        EXPECT_EQ(loaded.error().text,
                  "server.key must be exactly 32 bytes, got " + std::to_string(c.size));
        EXPECT_EQ(read(), bytes) << c.size;
    }
}

TEST_F(ServerKeyTest, UnreadableKeyIsNeverReplaced) {
    std::filesystem::create_directory(path());
    auto loaded = load_or_create_server_key(path());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().text, "Is a directory");
    EXPECT_TRUE(std::filesystem::is_directory(path()));
    // A file where a folder should be: not "missing", so nothing is created either.
    std::ofstream(m_dir + "/blocker") << "x";
    // Here stat() fails with ENOTDIR, not ENOENT, so the loader stops before it creates folders or
    // a key.
    auto below = load_or_create_server_key(m_dir + "/blocker/server.key");
    ASSERT_FALSE(below.ok());
    EXPECT_EQ(below.error().text, "Not a directory");
}

}  // namespace
}  // namespace tambrel::lurren_embed
