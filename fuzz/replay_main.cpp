// Without libFuzzer (a GCC build) the fuzz target still runs under CTest: every file of the
// corpus as it is, then a bounded number of seeded mutations of them (bit flips, cuts,
// splices, length-prefix tweaks), so the suite keeps some fuzzing everywhere.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [MUTATIONS]\n", argv[0]);
    return 2;
  }
  long mutations = argc > 2 ? std::atol(argv[2]) : 2000;
  std::vector<std::vector<std::uint8_t>> corpus;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (corpus.empty()) {
    std::fprintf(stderr, "no inputs in %s\n", argv[1]);
    return 2;
  }
  for (const auto& c : corpus) LLVMFuzzerTestOneInput(c.data(), c.size());

  std::mt19937 rng(12345);  // fixed: a failure replays the same way
  for (long i = 0; i < mutations; ++i) {
    std::vector<std::uint8_t> m = corpus[rng() % corpus.size()];
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !m.empty(); ++e) {
      std::size_t at = rng() % m.size();
      switch (rng() % 5) {
        case 0: m[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        case 1: m[at] = static_cast<std::uint8_t>(rng()); break;
        case 2: m.resize(at); break;
        case 3: {
          const auto& other = corpus[rng() % corpus.size()];
          m.insert(m.begin() + static_cast<long>(at), other.begin(), other.end());
          break;
        }
        case 4: if (m.size() >= 4) m[rng() % 4] = static_cast<std::uint8_t>(rng()); break;
      }
    }
    LLVMFuzzerTestOneInput(m.data(), m.size());
  }
  std::printf("replayed %zu inputs and %ld mutations\n", corpus.size(), mutations);
  return 0;
}
