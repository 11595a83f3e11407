/*
 * Checks how zip and tar archives are unpacked: which entry names and links are accepted, which
 * modes and contents arrive, and what is left behind after a failure. Input comes either from
 * prepared fixture archives or from archives the tests write through libarchive. Each fixture test
 * unpacks into dest_ inside its own root_, so anything that escapes the destination shows up
 * beside it in root_. The zip helper takes the number of leading path components to drop, while
 * tar unpacking drops one by itself. The last test covers removing a tree that contains links.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/file_tree.h"
#include "temp_home.h"

namespace fs = std::filesystem;
using namespace qh;

namespace {

std::string fixture(const std::string& name) { return qh::testing::fixture_path("archives/" + name); }

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

enum class Form { tar_gz, tar_zst, zip };

// An archive of regular file entries (name, contents): a gzip or Zstandard tar, or a stored zip.
void write_files(const fs::path& file, Form form, const std::vector<std::pair<std::string, std::string>>& files) {
    struct archive* w = archive_write_new();
    if (form == Form::zip) {
        archive_write_set_format_zip(w);
        archive_write_set_options(w, "zip:compression=store");
    } else {
        archive_write_set_format_pax_restricted(w);
        if (form == Form::tar_gz)
            archive_write_add_filter_gzip(w);
        else
            ASSERT_EQ(archive_write_add_filter_zstd(w), ARCHIVE_OK);
    }
    // ASSERT_* needs a function returning void, and on failure it leaves only this helper; the
    // calling test goes on.
    ASSERT_EQ(archive_write_open_filename(w, file.c_str()), ARCHIVE_OK);
    for (const auto& [name, data] : files) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size has to be known before the header is written, because a tar header carries it
        // ahead of the data.
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        ASSERT_EQ(archive_write_header(w, e), ARCHIVE_OK);
        ASSERT_EQ(archive_write_data(w, data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
        archive_entry_free(e);
    }
    archive_write_close(w);
    archive_write_free(w);
}

void write_one_file(const fs::path& file, bool tar, const std::string& name) {
    write_files(file, tar ? Form::tar_gz : Form::zip, {{name, "x"}});
}

// Bytes that do not compress, so that a cut archive ends inside them.
std::string noise(std::size_t size) {
    std::string s(size, '\0');
    // A fixed start value gives the same bytes in each run. It must not be zero, since the shifts
    // and xors below would then yield zero forever.
    std::uint32_t x = 2463534242u;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

std::string fixture_text() {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of the fixture text\n";
    return text;
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart; leftovers under the
        // same id are removed first.
        root_ = fs::temp_directory_path() / ("qh-archive-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        // Only the path is set. The folder is not created, so tests can tell whether unpacking
        // made it.
        dest_ = root_ / "dest";
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner full rights on root_ itself, not on what lies below, so that its entries
        // can be removed. Errors go into ec and do not fail the test.
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    // An error from opening and one from unpacking come back through the same result, so tests
    // check both alike. With strip 1, "top/a.txt" lands at dest_/a.txt.
    qh::Result<void> zip(const std::string& file, std::size_t strip) {
        auto f = archive::ArchiveFile::open(file);
        if (!f) return qh::Err(f.error());
        return archive::extract_zip(std::move(*f), dest_.string(), strip);
    }
    qh::Result<void> tar(const std::string& file) {
        auto f = archive::ArchiveFile::open(file);
        if (!f) return qh::Err(f.error());
        return archive::extract_tar(std::move(*f), dest_.string());
    }
    fs::path root_;
    fs::path dest_;
};

// A name becomes a list of components below the destination. Drive letters, shares and leading
// separators are dropped, and ".." takes back the component before it. In "a/../../b.txt" the
// first ".." removes "a" and the second finds nothing left to remove, so the whole name is
// refused.
TEST(ContainedPath, FollowsTheContainmentRule) {
    using V = std::vector<std::string>;
    struct Case {
        std::string name;
        // No value means the name is refused; an empty list means it is accepted but names the
        // destination itself, as "" and "." do.
        std::optional<V> expected;
    };
    const Case cases[] = {
        {"a/b.txt", V{"a", "b.txt"}},
        {"./a/b.txt", V{"a", "b.txt"}},
        {"a//b/", V{"a", "b"}},
        {"a/../b.txt", V{"b.txt"}},
        {"../b.txt", std::nullopt},
        {"a/../../b.txt", std::nullopt},
        {"/etc/x", V{"etc", "x"}},
        {"C:\\x\\y", V{"x", "y"}},
        {"c:x", V{"x"}},
        {"\\\\server\\share\\f", V{"f"}},
        {"\\\\?\\C:\\v\\w", V{"v", "w"}},
        {"\\\\?\\UNC\\srv\\share\\z", V{"z"}},
        {"\\\\.\\COM1\\d", V{"d"}},
        {"a\\..\\b", V{"b"}},
        {std::string("a\0b", 3), std::nullopt},
        {"", V{}},
        {".", V{}},
    };
    for (const auto& c : cases) EXPECT_EQ(archive::contained_path(c.name), c.expected) << c.name;
}

TEST_F(ArchiveTest, ZipNamesWithoutStripStayInsideTheDestination) {
    ASSERT_TRUE(zip(fixture("names.zip"), 0).ok());
    EXPECT_EQ(slurp(dest_ / "top/a.txt"), "a");
    EXPECT_EQ(slurp(dest_ / "dot/b.txt"), "dot");
    EXPECT_EQ(slurp(dest_ / "up.txt"), "up");
    EXPECT_EQ(slurp(dest_ / "etc/abs.txt"), "abs");
    EXPECT_EQ(slurp(dest_ / "win/drive.txt"), "drive");
    EXPECT_EQ(slurp(dest_ / "late/file.txt"), "late");  // file before its folder entry
    EXPECT_EQ(slurp(dest_ / "same.txt"), "second");     // the later entry wins
    EXPECT_TRUE(fs::exists(dest_ / "back"));            // the reader turns "\" of DOS-made names into "/"
    // The escaping entries must be missing from both places: not written beside the destination,
    // and not moved into it under their bare names.
    EXPECT_FALSE(fs::exists(root_ / "escape1.txt"));
    EXPECT_FALSE(fs::exists(root_ / "escape2.txt"));
    EXPECT_FALSE(fs::exists(dest_ / "escape1.txt"));
}

TEST_F(ArchiveTest, ZipStripDropsTheTopFolder) {
    ASSERT_TRUE(zip(fixture("names.zip"), 1).ok());
    EXPECT_EQ(slurp(dest_ / "a.txt"), "a");
    EXPECT_EQ(slurp(dest_ / "sub/b.txt"), "b");
    EXPECT_EQ(slurp(dest_ / "b.txt"), "dot");  // "./dot/b.txt": the "." goes before the strip
    EXPECT_FALSE(fs::exists(dest_ / "top"));
    EXPECT_FALSE(fs::exists(dest_ / "up.txt"));  // one component only, stripped away
}

TEST_F(ArchiveTest, ZipCompressionMethods) {
    const std::string text = fixture_text();
    for (std::string method : {"stored", "deflate", "bzip2", "lzma", "xz", "zstd", "ppmd"}) {
        // Starts each method from an empty place, so hello.txt cannot be left over from the method
        // before.
        fs::remove_all(dest_);
        auto r = zip(fixture("method-" + method + ".zip"), 0);
        ASSERT_TRUE(r.ok()) << method << ": " << r.error();
        EXPECT_EQ(slurp(dest_ / "hello.txt"), text) << method;
    }
    // A method that cannot be decoded is reported as unsupported, a different prefix from the
    // "invalid" one used for a file that is no zip at all.
    auto r = zip(fixture("method-deflate64.zip"), 0);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("unsupported Zip archive: ")) << r.error();
}

TEST_F(ArchiveTest, ZipRefusalsAndDamage) {
    // Not a zip: nothing is created.
    auto r = zip(fixture("cases.tar.gz"), 0);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("invalid Zip archive: ")) << r.error();
    EXPECT_FALSE(fs::exists(dest_));

    // Empty archive: the destination appears.
    ASSERT_TRUE(zip(fixture("empty.zip"), 0).ok());
    EXPECT_TRUE(fs::is_directory(dest_));

    // Encrypted entry after a plain one: the plain one stays.
    fs::remove_all(dest_);
    r = zip(fixture("encrypted.zip"), 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "unsupported Zip archive: Password required to decrypt file");
    EXPECT_EQ(slurp(dest_ / "a.txt"), "plain\n");
    EXPECT_FALSE(fs::exists(dest_ / "b.txt"));

    // CRC mismatch: the partly written file stays.
    fs::remove_all(dest_);
    r = zip(fixture("bad-crc.zip"), 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Invalid checksum");
    EXPECT_EQ(slurp(dest_ / "good.txt"), "fine\n");
    // A checksum can only be compared once the data has been read, and by then the file is already
    // on disk.
    EXPECT_TRUE(fs::exists(dest_ / "bad.txt"));
}

TEST_F(ArchiveTest, ZipLinksInsideOnlyAndExecutableBits) {
    ASSERT_TRUE(zip(fixture("links.zip"), 1).ok());
    EXPECT_TRUE(fs::is_symlink(dest_ / "bin/inside"));
    EXPECT_EQ(fs::read_symlink(dest_ / "bin/inside"), "real.sh");
    // symlink_status looks at the link itself. Plain exists() would follow it and also answer
    // false for a link whose target is missing, so it could not show that no link was made.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ / "bin/escape")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ / "bin/absolute")));
    EXPECT_EQ(::access((dest_ / "bin/tool").c_str(), X_OK), 0);
    EXPECT_NE(::access((dest_ / "bin/real.sh").c_str(), X_OK), 0);
}

TEST_F(ArchiveTest, NothingIsWrittenThroughAnExistingLink) {
    fs::create_directories(root_ / "outside");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // unpacking starts.
    std::ofstream(root_ / "outside/same.txt") << "keep";
    fs::create_directories(dest_);
    fs::create_directory_symlink(root_ / "outside", dest_ / "top");
    fs::create_symlink(root_ / "outside/same.txt", dest_ / "same.txt");
    ASSERT_TRUE(zip(fixture("names.zip"), 0).ok());
    EXPECT_FALSE(fs::exists(root_ / "outside/a.txt"));
    EXPECT_EQ(slurp(root_ / "outside/same.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(dest_ / "same.txt"));
    EXPECT_EQ(slurp(dest_ / "same.txt"), "second");
}

TEST_F(ArchiveTest, TarGzEntriesTypesAndModes) {
    fs::create_directories(dest_);
    std::ofstream(dest_ / "kept.txt") << "kept";
    // An existing file under an entry's name is replaced, contents and mode both: "old" becomes
    // "ro\n" with mode 0444. kept.txt has no entry and stays as it is.
    std::ofstream(dest_ / "readonly.txt") << "old";
    ASSERT_TRUE(tar(fixture("cases.tar.gz")).ok());
    EXPECT_EQ(slurp(dest_ / "bin/tool"), "#!/bin/sh\necho tool\n");
    EXPECT_EQ(::access((dest_ / "bin/tool").c_str(), X_OK), 0);
    struct stat st {};
    ASSERT_EQ(::stat((dest_ / "bin/tool").c_str(), &st), 0);
    // The modification time comes from the archive entry, not from the moment of unpacking.
    EXPECT_EQ(st.st_mtime, 1700000000);
    ASSERT_EQ(::stat((dest_ / "readonly.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(slurp(dest_ / "readonly.txt"), "ro\n");
    ASSERT_EQ(::stat((dest_ / "lib/x.js").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(slurp(dest_ / "kept.txt"), "kept");

    EXPECT_EQ(fs::read_symlink(dest_ / "bin/link"), "tool");
    EXPECT_EQ(fs::read_symlink(dest_ / "bin/up"), "../lib/x.js");
    // Reads through the link: "../lib/x.js" seen from bin leads to dest_/lib/x.js, which is still
    // inside the destination, so the link is kept.
    EXPECT_EQ(slurp(dest_ / "bin/up"), "x\n");
    // Links that leave the destination, the hard link entry and the fifo are skipped without
    // failing the archive; the call above still succeeded.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ / "bin/escape")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ / "bin/absolute")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ / "bin/hard")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ / "fifo")));
    EXPECT_FALSE(fs::exists(root_ / "escape.txt"));
    EXPECT_EQ(slurp(dest_ / "a/b.txt"), "dot\n");  // "./a/b.txt": the "." is the dropped component
    // A file entry below a link entry lands in a real folder; the link is not made over it.
    EXPECT_FALSE(fs::is_symlink(dest_ / "via"));
    EXPECT_FALSE(fs::exists(dest_ / "through/written.txt"));
}

TEST_F(ArchiveTest, TarGzDamagedStream) {
    auto r = tar(fixture("names.zip"));
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    EXPECT_TRUE(fs::is_directory(dest_));  // created before the first read

    // Truncated gzip stream.
    std::string whole = slurp(fixture("cases.tar.gz"));
    std::ofstream(root_ / "cut.tar.gz", std::ios::binary) << whole.substr(0, whole.size() / 2);
    fs::remove_all(dest_);
    EXPECT_FALSE(tar((root_ / "cut.tar.gz").string()).ok());
}

TEST_F(ArchiveTest, TarZstdWholeAndCut) {
    // 3 << 20 is 3145728 bytes. As they hardly shrink, half of the archive ends about 1.5 MB in,
    // well past a.txt and inside big.bin, which is why the error below must name big.bin.
    const std::string big = noise(3 << 20);
    write_files(root_ / "n.tar.zst", Form::tar_zst, {{"top/a.txt", "a\n"}, {"top/big.bin", big}});
    ASSERT_TRUE(tar((root_ / "n.tar.zst").string()).ok());
    EXPECT_EQ(slurp(dest_ / "a.txt"), "a\n");
    EXPECT_EQ(slurp(dest_ / "big.bin"), big);

    std::string whole = slurp(root_ / "n.tar.zst");
    std::ofstream(root_ / "cut.tar.zst", std::ios::binary) << whole.substr(0, whole.size() / 2);
    fs::remove_all(dest_);
    auto r = tar((root_ / "cut.tar.zst").string());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(dest_.string() + "/big.bin"), std::string::npos) << r.error();
}

// The unpacking stops at a failing entry while far more decoded data is still to come.
TEST_F(ArchiveTest, TarFailureEndsTheUnpackingWithDataStillAhead) {
    // A folder where the file entry "top/x" has to go makes the first entry fail. The 16 MiB entry
    // after it must then never be started.
    fs::create_directories(dest_ / "x");
    write_files(root_ / "ahead.tar.gz", Form::tar_gz, {{"top/x", "x"}, {"top/big", std::string(16 << 20, 'z')}});
    auto r = tar((root_ / "ahead.tar.gz").string());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("解压文件失败 " + (dest_ / "x").string())) << r.error();
    EXPECT_FALSE(fs::exists(dest_ / "big"));
}

// A file entry that cannot be created: the tar text names the file, the zip text is the system's.
TEST_F(ArchiveTest, FileEntryThatCannotBeCreated) {
    fs::create_directories(dest_ / "x" / "inside");
    write_one_file(root_ / "one.tar.gz", true, "top/x");
    auto t = tar((root_ / "one.tar.gz").string());
    ASSERT_FALSE(t.ok());
    // The same obstacle gives different system errors: EEXIST from the tar side, wrapped in a text
    // with the path, and a bare EISDIR from the zip side. In both cases the folder and its
    // contents stay.
    EXPECT_EQ(t.error(), "解压文件失败 " + (dest_ / "x").string() + ": " + file_tree::os_error_text(EEXIST));

    write_one_file(root_ / "one.zip", false, "top/x");
    auto z = zip((root_ / "one.zip").string(), 1);
    ASSERT_FALSE(z.ok());
    EXPECT_EQ(z.error(), file_tree::os_error_text(EISDIR));
    EXPECT_TRUE(fs::is_directory(dest_ / "x" / "inside"));
}

TEST_F(ArchiveTest, ZipWithManyEntriesUsesZip64Counts) {
    const int count = 70000;  // above the 16-bit entry count of the classic end record
    const fs::path file = root_ / "many.zip";
    struct archive* w = archive_write_new();
    archive_write_set_format_zip(w);
    archive_write_set_options(w, "zip:compression=store");
    ASSERT_EQ(archive_write_open_filename(w, file.c_str()), ARCHIVE_OK);
    struct archive_entry* e = archive_entry_new();
    for (int i = 0; i < count; ++i) {
        // The one entry object is reused for all files, so the fields of the previous file are
        // cleared first.
        archive_entry_clear(e);
        // Spreads the files over 100 folders of 700 each. For i = 12345 the name is
        // top/d45/f12345, which unpacks to d45/f12345; the number after "f" keeps the names
        // unique.
        std::string name = "top/d" + std::to_string(i % 100) + "/f" + std::to_string(i);
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, 1);
        ASSERT_EQ(archive_write_header(w, e), ARCHIVE_OK);
        ASSERT_EQ(archive_write_data(w, "x", 1), 1);
    }
    archive_entry_free(e);
    archive_write_close(w);
    archive_write_free(w);

    auto r = zip(file.string(), 1);
    ASSERT_TRUE(r.ok()) << r.error();
    std::size_t files = 0;
    // Counts files only, since the walk also visits the 100 folders.
    for (auto& p : fs::recursive_directory_iterator(dest_))
        if (p.is_regular_file()) ++files;
    EXPECT_EQ(files, static_cast<std::size_t>(count));
}

TEST_F(ArchiveTest, RemoveTreeNeverFollowsLinks) {
    fs::create_directories(root_ / "outside/deep");
    std::ofstream(root_ / "outside/deep/keep.txt") << "keep";
    fs::create_directories(dest_ / "a/b");
    std::ofstream(dest_ / "a/b/f.txt") << "f";
    // Following this link would delete outside/deep/keep.txt. Only the link itself may go, and the
    // same holds for the file link below.
    fs::create_directory_symlink(root_ / "outside", dest_ / "a/link");
    fs::create_symlink(root_ / "outside/deep/keep.txt", dest_ / "file-link");
    ASSERT_TRUE(file_tree::remove_tree(dest_.string()).ok());
    EXPECT_FALSE(fs::exists(dest_));
    EXPECT_EQ(slurp(root_ / "outside/deep/keep.txt"), "keep");
    EXPECT_TRUE(file_tree::remove_tree(dest_.string()).ok());  // missing: not an error
}

}  // namespace
