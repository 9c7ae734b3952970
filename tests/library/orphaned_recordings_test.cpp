/*
 * Runs the scan for leftover recordings against real files in a temporary data folder and checks
 * which are listed, with what details, and what happens to their headers. Tests build a file, set
 * its modification time last because writing would change it, call the scan, then read the header
 * back from disk. The data size at byte 40 doubles as a probe: files start with a wrong value
 * there, so an unchanged value shows that no repair took place. A second, table-driven group has
 * sox produce the files and read the repaired ones back.
 */
#include "library/orphaned_recordings.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/recordings_dir.h"
#include "support/temp_data_home.h"
#include "support/wav_fixtures.h"

namespace corvamote::library {
namespace {

namespace fs = std::filesystem;
using testing::file_le32;
using testing::mtime_of;
using testing::set_mtime;
using testing::write_plain;
using testing::write_wav;

class OrphanScanTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir); }

  // The defaults mean no history, no active recording and no busy ids, so a plain scan() excludes
  // nothing by id.
  std::vector<OrphanedRecording> scan(const std::vector<std::string>& history = {},
                                      const std::optional<std::string>& active = std::nullopt,
                                      const std::set<std::string>& busy = {}) {
    return scan_orphaned_recordings(history, active, busy);
  }
  static std::vector<std::string> ids(const std::vector<OrphanedRecording>& list) {
    std::vector<std::string> out;
    for (const auto& o : list) out.push_back(o.id);
    return out;
  }

  testing::TempDataHome home;
  // Must stay declared after home: members are initialized in declaration order, and this one
  // calls into it.
  fs::path dir = home.recordings();
};

TEST_F(OrphanScanTest, TheFolderLivesInTheDataFolderAndIsCreatedOnDemand) {
  // SetUp has already created the folder, so it is removed here to make the scan itself create it.
  fs::remove_all(dir);
  EXPECT_TRUE(scan().empty());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(recordings_dir(), dir);
}

TEST_F(OrphanScanTest, OnlyRegularLowerCaseWavFilesAreListed) {
  write_wav(dir / "a.wav", 2000, 1956);
  for (const char* name : {"b.txt", "C.WAV", "x.Wav", "x.wave", ".wav", "wav", "a.wav.bak"})
    write_wav(dir / name, 2000, 1956);
  fs::create_directory(dir / "d.wav");
  fs::create_symlink(dir / "a.wav", dir / "e.wav");
  fs::create_directory_symlink(dir / "d.wav", dir / "f.wav");
  // The header claims 1 byte of data in a 5000-byte file, so a repair that followed the link would
  // change it to 4956.
  write_wav(home.root() / "outside.wav", 5000, 1);
  fs::create_symlink(home.root() / "outside.wav", dir / "g.wav");
  fs::create_directory(dir / "sub");
  write_wav(dir / "sub" / "h.wav", 2000, 1956);

  auto list = scan();
  ASSERT_EQ(ids(list), std::vector<std::string>{"a"});
  EXPECT_EQ(list[0].file_path, (dir / "a.wav").string());
  EXPECT_EQ(file_le32(home.root() / "outside.wav", 40), 1u) << "a link's target is never repaired";
}

TEST_F(OrphanScanTest, TheStemIsEverythingBeforeTheLastDot) {
  write_wav(dir / "a.b.wav", 2000, 1956);
  EXPECT_EQ(ids(scan()), std::vector<std::string>{"a.b"});
}

// The limit is exclusive: 1600 bytes is skipped, 1601 is listed.
TEST_F(OrphanScanTest, FilesUpTo1600BytesAreNotRecordings) {
  write_wav(dir / "small.wav", 1600, 1556);
  write_wav(dir / "smallest.wav", 1601, 1557);
  auto list = scan();
  ASSERT_EQ(ids(list), std::vector<std::string>{"smallest"});
  // Duration comes from the file size: (1601 - 44) / 32000 bytes per second, where 32000 is 16000
  // samples of 2 bytes.
  EXPECT_EQ(list[0].duration_seconds, 0.04865625);
  EXPECT_EQ(list[0].file_size_bytes, 1601u);
}

TEST_F(OrphanScanTest, HistoryActiveAndBusyIdsAreLeftAlone) {
  for (const char* id : {"in-history", "IN-HISTORY", "active", "busy", "free"}) {
    write_wav(dir / (std::string(id) + ".wav"), 100'000, 7);  // headers out of date
    set_mtime(dir / (std::string(id) + ".wav"), 1'600'000'000);
  }
  // Ids are compared with case, so "in-history" does not shield IN-HISTORY.
  auto list = scan({"in-history"}, "active", {"busy"});
  auto listed = ids(list);
  // Compared as a set because the files share one modification time and their order then depends
  // on the folder. The size check below catches an id listed twice, which a set would hide.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), (std::set<std::string>{"IN-HISTORY", "free"}));
  EXPECT_EQ(listed.size(), 2u);
  for (const char* id : {"in-history", "active", "busy"}) {
    EXPECT_EQ(file_le32(dir / (std::string(id) + ".wav"), 40), 7u) << id << " was opened";
  }
  EXPECT_EQ(file_le32(dir / "free.wav", 40), 100'000u - 44);
}

TEST_F(OrphanScanTest, AnInterruptedRecordingIsRepairedAndKeepsItsTime) {
  const auto file = dir / "interrupted.wav";
  write_wav(file, 10'044'044, 9'980'000);
  // The nanoseconds matter twice: the listed time keeps whole milliseconds (123), while the file
  // must keep all nine digits after the repair.
  set_mtime(file, 1'714'572'180, 123'456'789);

  auto list = scan();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "interrupted");
  // (10,044,044 - 44) / 32000 = 313.875. The stale header size of 9,980,000 would have given
  // 311.875.
  EXPECT_EQ(list[0].duration_seconds, 313.875);
  EXPECT_EQ(list[0].file_size_bytes, 10'044'044u);
  EXPECT_EQ(list[0].recorded_at_ms, 1'714'572'180'123);
  // The RIFF size is the file size less 8, and the data size is the file size less the 44-byte
  // header.
  EXPECT_EQ(file_le32(file, 4), 10'044'036u);
  EXPECT_EQ(file_le32(file, 40), 10'044'000u);
  EXPECT_EQ(mtime_of(file).tv_sec, 1'714'572'180);
  EXPECT_EQ(mtime_of(file).tv_nsec, 123'456'789);
  // The second scan sees the file after its repair. Had the header write moved the modification
  // time, the recording would now appear to be new.
  EXPECT_EQ(scan()[0].recorded_at_ms, 1'714'572'180'123);
  EXPECT_EQ(orphaned_recording_to_json(list[0]),
            R"({"id":"interrupted","file_path":")" + file.string() +
                R"(","recorded_at_ms":1714572180123,"duration_seconds":313.875,"file_size_bytes":10044044})");
}

TEST_F(OrphanScanTest, HeadersThatAreRightOrNotCanonicalAreNotWritten) {
  // Right data size, wrong RIFF size: left as it is.
  write_wav(dir / "right.wav", 5044, 5000);
  {
    // Opening for both input and output edits in place; output alone would truncate the file.
    std::fstream f(dir / "right.wav", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4);
    f.write("\x01\x02\x03\x04", 4);
  }
  // Not RIFF, and a header with another chunk before "data": not this
  // program's recordings, so not offered either.
  write_plain(dir / "plain.wav", 3244);
  write_wav(dir / "list-chunk.wav", 3244, 1);
  {
    std::fstream f(dir / "list-chunk.wav", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(36);
    f.write("LIST", 4);
  }
  EXPECT_EQ(ids(scan()), std::vector<std::string>{"right"});
  // The bytes 01 02 03 04 read back as a little-endian number, still as the test wrote them.
  EXPECT_EQ(file_le32(dir / "right.wav", 4), 0x04030201u);
  EXPECT_EQ(file_le32(dir / "list-chunk.wav", 40), 1u);
  EXPECT_EQ(file_le32(dir / "plain.wav", 40), 0x7a7a7a7au);
}

// ---- files that sox wrote: which are offered, and how they are repaired ----

// Runs a command; gives its exit status and, in `output`, what it wrote to
// both its outputs.
int run(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  // Called once the pipe has been read to its end; waiting earlier could block forever on a
  // command that fills the pipe.
  const int status = ::pclose(pipe);
  if (output) *output = text;
  // A command ended by a signal gives -1, the same as one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_le32_at(const fs::path& path, std::streamoff at, uint32_t value) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  // Lowest byte first, whatever the host's byte order: 9,957 (0x26E5) becomes E5 26 00 00.
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 24)};
  f.write(bytes, 4);
}

struct SoxCase {
  // Used as the file's stem, the expected id and the test's name, so it may hold just letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  // sox's options for the half second of tone it writes.
  const char* format;
  // Cut to this many bytes, with the header of a recording whose sizes were
  // never brought up to date (RIFF 36, data 0); 0 leaves the file whole.
  uint64_t cut_to = 0;
  // Set: the data size written instead (the RIFF size then says it + 36).
  std::optional<uint32_t> header_data = std::nullopt;
  // Rows that stop before this field expect the file to be refused and left byte for byte as it
  // was.
  bool offered = false;
  // The repaired header of an offered file.
  uint32_t riff = 0;
  uint32_t data = 0;
};

// GoogleTest finds this by argument lookup and prints the case's name in failures instead of the
// struct's raw bytes.
void PrintTo(const SoxCase& c, std::ostream* os) { *os << c.name; }

class SoxFixtures : public OrphanScanTest, public ::testing::WithParamInterface<SoxCase> {};

TEST_P(SoxFixtures, OnlyThisProgramsLayoutIsOfferedAndItsRepairedHeaderReads) {
  const auto& c = GetParam();
  const auto file = dir / (std::string(c.name) + ".wav");
  ASSERT_EQ(run("sox -n " + std::string(c.format) + " " + file.string() + " synth 0.5 sine 440"), 0);
  if (c.cut_to != 0) {
    fs::resize_file(file, c.cut_to);
    put_le32_at(file, 4, 36);
    put_le32_at(file, 40, 0);
  }
  // Comes after the cut so that its sizes replace the 36 and 0 written there when a row asks for
  // both.
  if (c.header_data) {
    put_le32_at(file, 4, *c.header_data + 36);
    put_le32_at(file, 40, *c.header_data);
  }
  set_mtime(file, 1'714'572'180, 5'000'000);
  // Taken after the last edit, so a later difference can come just from the scan.
  const std::string before = bytes_of(file);

  const auto list = scan();
  const std::string after = bytes_of(file);
  EXPECT_EQ(mtime_of(file).tv_sec, 1'714'572'180);
  EXPECT_EQ(mtime_of(file).tv_nsec, 5'000'000);
  ASSERT_EQ(after.size(), before.size());
  if (!c.offered) {
    // The message is evaluated only when the check fails, which is when list[0] exists.
    EXPECT_TRUE(list.empty()) << "offered with " << list[0].duration_seconds << " s";
    EXPECT_EQ(after, before) << "a file of another layout was written";
    return;
  }
  ASSERT_EQ(ids(list), std::vector<std::string>{c.name});
  EXPECT_EQ(list[0].file_size_bytes, before.size());
  EXPECT_EQ(file_le32(file, 4), c.riff);
  EXPECT_EQ(file_le32(file, 40), c.data);
  // Bytes 8 to 39 lie between the two size fields; together with the check from byte 44 on, this
  // limits the repair to those two fields.
  EXPECT_EQ(after.substr(8, 32), before.substr(8, 32));
  EXPECT_EQ(after.substr(44), before.substr(44)) << "the audio was changed";
  // Another reader takes the repaired file as it is, to its last sample.
  std::string samples, decoded;
  EXPECT_EQ(run("sox --i -s " + file.string(), &samples), 0) << samples;
  // Two bytes make one mono sample, so 9,956 bytes must read as 4,978 samples.
  EXPECT_EQ(samples, std::to_string(c.data / 2) + "\n");
  // The stat effect reports on standard error, which run() captures along with standard output.
  EXPECT_EQ(run("sox " + file.string() + " -n stat", &decoded), 0) << decoded;
  EXPECT_EQ(decoded.find("WARN"), std::string::npos) << decoded;
  const auto read_at = decoded.find("Samples read:");
  ASSERT_NE(read_at, std::string::npos) << decoded;
  // 13 is the length of "Samples read:"; stoul skips the spaces that follow.
  EXPECT_EQ(std::stoul(decoded.substr(read_at + 13)), c.data / 2) << decoded;
}

constexpr const char* this_programs = "-r 16000 -c 1 -b 16 -e signed-integer";

// For a cut to 10,001 bytes, 9,957 remain behind the header; the data size is rounded down to
// 9,956 so it ends on a whole sample, while RIFF is 10,001 - 8 = 9,993. The 8-bit and A-law rows
// cut to 6,000 because half a second takes just 8,000 bytes there, and resizing to 10,000 would
// lengthen the file.
INSTANTIATE_TEST_SUITE_P(
    Table, SoxFixtures,
    ::testing::Values(
        // 0.5 s: 16,000 bytes of samples behind the header.
        SoxCase{"whole", this_programs, 0, std::nullopt, true, 16'036, 16'000},
        SoxCase{"cut_between_samples", this_programs, 10'000, std::nullopt, true, 9'992, 9'956},
        // The stray byte stays as the pad byte, counted by the RIFF size.
        SoxCase{"cut_inside_a_sample", this_programs, 10'001, std::nullopt, true, 9'993, 9'956},
        SoxCase{"odd_size_written_by_an_earlier_repair", this_programs, 10'001, 9'957, true, 9'993, 9'956},
        SoxCase{"stereo", "-r 16000 -c 2 -b 16 -e signed-integer", 10'000},
        SoxCase{"at_44k1", "-r 44100 -c 1 -b 16 -e signed-integer", 10'000},
        SoxCase{"float", "-r 16000 -c 1 -b 32 -e floating-point", 10'000},
        SoxCase{"eight_bit", "-r 16000 -c 1 -b 8 -e unsigned-integer", 6'000},
        SoxCase{"twenty_four_bit", "-r 16000 -c 1 -b 24 -e signed-integer", 10'000},
        SoxCase{"a_law", "-r 16000 -c 1 -e a-law", 6'000},
        SoxCase{"whole_stereo", "-r 16000 -c 2 -b 16 -e signed-integer"},
        SoxCase{"raw_samples_without_a_header", "-t raw -r 16000 -c 1 -b 16 -e signed-integer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OrphanScanTest, FilesOf4GiBOrMoreAreListedWithoutRepair) {
  // One more than a 32-bit size field can hold, so the header keeps its 1 while the duration still
  // follows from the file size.
  const uint64_t size = uint64_t{1} << 32;
  write_wav(dir / "huge.wav", size, 1);
  auto list = scan();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].file_size_bytes, size);
  EXPECT_EQ(list[0].duration_seconds, static_cast<double>(size - 44) / 32000.0);
  EXPECT_EQ(file_le32(dir / "huge.wav", 40), 1u);
}

TEST_F(OrphanScanTest, AReadOnlyFileIsListedAndItsRepairFailsQuietly) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  write_wav(dir / "ro.wav", 5044, 1);
  // The owner can still read the header, so the file qualifies for the list, but the size of 1
  // cannot be replaced by 5000.
  fs::permissions(dir / "ro.wav", fs::perms::owner_read);
  auto list = scan();
  ASSERT_EQ(ids(list), std::vector<std::string>{"ro"});
  EXPECT_EQ(file_le32(dir / "ro.wav", 40), 1u);
}

TEST_F(OrphanScanTest, NewestFirstWithTiesInFolderOrder) {
  for (const char* id : {"t1", "t2", "t3", "older", "newer"}) write_wav(dir / (std::string(id) + ".wav"), 2000, 1956);
  for (const char* id : {"t1", "t2", "t3"}) set_mtime(dir / (std::string(id) + ".wav"), 1'700'000'000);
  set_mtime(dir / "older.wav", 1'600'000'000);
  set_mtime(dir / "newer.wav", 1'800'000'000);

  std::vector<std::string> tie_order;
  // The order of directory entries is up to the file system, so the expected order of the ties is
  // read from the folder instead of being fixed here.
  DIR* d = ::opendir(dir.c_str());
  while (auto* e = ::readdir(d))
    if (std::string(e->d_name).rfind("t", 0) == 0) tie_order.push_back(fs::path(e->d_name).stem());
  ::closedir(d);

  std::vector<std::string> expected{"newer"};
  expected.insert(expected.end(), tie_order.begin(), tie_order.end());
  expected.push_back("older");
  EXPECT_EQ(ids(scan()), expected);
}

TEST_F(OrphanScanTest, ATimeBeforeTheEpochGivesTheCurrentTime) {
  write_wav(dir / "old.wav", 2000, 1956);
  // One day before 1970, which is a negative time.
  set_mtime(dir / "old.wav", -86400);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  auto list = scan();
  ASSERT_EQ(list.size(), 1u);
  // The clock was read before the scan, so the two times differ slightly; 5 seconds leaves room
  // for a slow machine.
  EXPECT_NEAR(static_cast<double>(list[0].recorded_at_ms), static_cast<double>(now), 5000.0);
}

}  // namespace
}  // namespace corvamote::library
