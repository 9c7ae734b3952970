// The memory of a process and all its descendants (a program with its WebKit
// web and network processes), three ways:
//   pss     the sum of their proportional set sizes (/proc/PID/smaps_rollup):
//           what they cost with shared pages split among all their users,
//           other programs on the machine included;
//   rss     the sum of their resident sizes: shared pages counted once per process;
//   alone   every physical page that any of them maps, counted once
//           (/proc/PID/pagemap): what the tree would cost alone on the machine.
// Needs root for the page frame numbers.
//
//   tree_memory [--list] PID
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr uint64_t page_size = 4096;
constexpr uint64_t present_bit = uint64_t{1} << 63;
constexpr uint64_t frame_mask = (uint64_t{1} << 55) - 1;

struct Range {
  uint64_t start;
  uint64_t end;
};

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The parent of every running process.
std::multimap<long, long> children_by_parent() {
  std::multimap<long, long> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may hold spaces: the fields after it count from its end.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2) children.emplace(parent, pid);
  }
  closedir(proc);
  return children;
}

std::vector<long> tree_of(long root) {
  auto children = children_by_parent();
  std::vector<long> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    auto [begin, end] = children.equal_range(tree[i]);
    for (auto it = begin; it != end; ++it) tree.push_back(it->second);
  }
  return tree;
}

// "Name: 1234 kB" from a /proc status-like text, in kB.
uint64_t field_kb(const std::string& text, const char* name) {
  auto at = text.find(std::string("\n") + name + ":");
  if (at == std::string::npos) return 0;
  return std::strtoull(text.c_str() + at + std::strlen(name) + 2, nullptr, 10);
}

// The mappings that hold resident pages (/proc/PID/smaps).
std::vector<Range> resident_ranges(long pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::vector<Range> ranges;
  std::string line;
  Range current{0, 0};
  while (std::getline(smaps, line)) {
    unsigned long long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &start, &end) == 2 && line.find(':') > line.find(' ')) {
      current = {start, end};
    } else if (line.rfind("Rss:", 0) == 0 && std::strtoull(line.c_str() + 4, nullptr, 10) > 0) {
      ranges.push_back(current);
    }
  }
  return ranges;
}

// Adds the frames of the process's resident pages to `frames`.
void add_frames(long pid, std::unordered_set<uint64_t>& frames) {
  FILE* pagemap = std::fopen(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), "rb");
  if (!pagemap) return;
  std::vector<uint64_t> entries(1 << 16);
  for (const auto& range : resident_ranges(pid)) {
    for (uint64_t page = range.start / page_size; page < range.end / page_size;) {
      size_t want = std::min<uint64_t>(entries.size(), range.end / page_size - page);
      if (fseeko(pagemap, static_cast<off_t>(page * sizeof(uint64_t)), SEEK_SET) != 0) break;
      size_t got = std::fread(entries.data(), sizeof(uint64_t), want, pagemap);
      for (size_t i = 0; i < got; ++i) {
        if ((entries[i] & present_bit) && (entries[i] & frame_mask)) frames.insert(entries[i] & frame_mask);
      }
      if (got < want) break;
      page += got;
    }
  }
  std::fclose(pagemap);
}

}  // namespace

int main(int argc, char** argv) {
  bool list = argc == 3 && std::strcmp(argv[1], "--list") == 0;
  long root = argc >= 2 ? std::atol(argv[argc - 1]) : 0;
  if (root <= 0 || argc > 3 || (argc == 3 && !list)) {
    std::fprintf(stderr, "usage: tree_memory [--list] PID\n");
    return 2;
  }
  uint64_t pss_kb = 0, rss_kb = 0;
  std::unordered_set<uint64_t> frames;
  auto tree = tree_of(root);
  for (long pid : tree) {
    std::string rollup = read_text("/proc/" + std::to_string(pid) + "/smaps_rollup");
    uint64_t pss = field_kb("\n" + rollup, "Pss");
    uint64_t rss = field_kb("\n" + rollup, "Rss");
    pss_kb += pss;
    rss_kb += rss;
    add_frames(pid, frames);
    if (list) {
      std::string name = read_text("/proc/" + std::to_string(pid) + "/comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      std::printf("  %-8ld %-20s pss %7.1f MB  rss %7.1f MB\n", pid, name.c_str(), pss / 1024.0, rss / 1024.0);
    }
  }
  if (frames.empty()) {
    std::fprintf(stderr, "tree_memory: no page frames readable for %ld (root needed)\n", root);
    return 1;
  }
  std::printf("processes=%zu pss_mb=%.1f rss_mb=%.1f alone_mb=%.1f\n", tree.size(), pss_kb / 1024.0, rss_kb / 1024.0,
              static_cast<double>(frames.size() * page_size) / (1024.0 * 1024.0));
  return 0;
}
